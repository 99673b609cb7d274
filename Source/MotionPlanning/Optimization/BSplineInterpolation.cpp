/*
 * Computes the spline through given waypoints for given interval lengths, and its derivatives. An
 * evaluation checks the shapes, evaluates the constraints at the lengths, copies the nodal-value
 * columns of their Jacobian into a matrix A, factorises A and solves A c = b, where b comes from
 * the waypoints. Derivatives reuse that factorisation with other right-hand sides, so they come
 * after the solve for c. One function class fixes b at construction, the other rewrites it from
 * each accepted input. The evaluations are const but write to the object's `InterpolationSystem`,
 * so calls on one object must not overlap.
 */
#include "MotionPlanning/Optimization/BSplineInterpolation.h"

#include "MotionPlanning/Optimization/PolynomialWithIntervalPartition.h"

#include <Core/Log.h>

#include <Eigen/Dense>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

namespace Vantorel::Robotics::MotionPlanning::Optimization::PolynomialWithIntervalPartition
{
	namespace
	{
		const char* const WrongWaypointCount = "The number of variable waypoints is not correct";

		/// The framework keeps dimensions as 32-bit signed integers.
		int toDimension(std::uint64_t size)
		{
			// Sizes up to 2147483647 pass; the cast below would turn a larger one into a wrong,
			// possibly negative, dimension.
			if (size > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
				throw std::invalid_argument("Dimension " + std::to_string(size) + " exceeds the largest dimension of a function");
			return static_cast<int>(size);
		}

		/// d of a waypoint list: the size of its first waypoint. Every waypoint of another size
		/// is logged; a shorter one cannot be interpolated (its missing coordinates would be read
		/// past its end), so it makes the construction fail after all of them are logged.
		std::size_t waypointDimension(const std::vector<Eigen::VectorXd>& waypoints)
		{
			// Runs while the constructor's base class is being initialised, so a list of fewer
			// than two waypoints is rejected before the members use `size() - 1` and `front()`.
			if (waypoints.size() < 2)
				throw std::invalid_argument("An interpolation needs at least two waypoints, " + std::to_string(waypoints.size()) + " given");
			const Eigen::Index d = waypoints.front().size();
			bool shorter = false;
			for (const Eigen::VectorXd& w : waypoints)
			{
				if (w.size() == d)
					continue;
				LOG_ERROR("", "All waypoints must have the same dimension. Waypoint at index  as " << w.size() << "is didfernt from front " << d);
				// Only a shorter waypoint is fatal. With a first waypoint of size 3, one of size 4
				// is logged and accepted, one of size 2 is logged and makes the check after the
				// loop throw.
				shorter = shorter || w.size() < d;
			}
			if (shorter)
				throw std::invalid_argument("A waypoint has fewer coordinates than the first waypoint's " + std::to_string(d));
			if (d == 0)
				throw std::invalid_argument("The waypoints have no coordinates");
			return static_cast<std::size_t>(d);
		}

		std::size_t requireGlPoints(std::size_t n)
		{
			// The constructors store `nglp - 2` as the continuity order, which would wrap around
			// for n below 2; n = 2 gives order 0.
			if (n < 2)
				throw std::invalid_argument("An interpolation needs at least two Gauss-Lobatto points per sub-interval, " + std::to_string(n) + " given");
			return n;
		}

		/// d of a fixed-waypoint list, after checking the list against W waypoints.
		std::size_t fixedWaypointDimension(std::size_t W, const std::vector<std::pair<std::size_t, Eigen::VectorXd>>& fixed)
		{
			if (W < 2)
				throw std::invalid_argument("An interpolation needs at least two waypoints, " + std::to_string(W) + " given");
			if (fixed.empty())
				throw std::invalid_argument("At least one waypoint must be fixed: its value gives the dimension");
			// Keeps `W - fixed.size()`, the number of variable waypoints, from wrapping below
			// zero. Equality is allowed and leaves the lengths as the only variables.
			if (fixed.size() > W)
				throw std::invalid_argument(std::to_string(fixed.size()) + " fixed waypoints given for " + std::to_string(W) + " waypoints");
			const Eigen::Index d = fixed.front().second.size();
			// A zero d would also become a divisor in `variableDomainDimension`.
			if (d == 0)
				throw std::invalid_argument("The fixed waypoints have no coordinates");
			std::vector<bool> named(W, false);
			for (const auto& [index, value] : fixed)
			{
				if (index >= W)
					throw std::invalid_argument("Fixed waypoint index " + std::to_string(index) + " is beyond the last waypoint " + std::to_string(W - 1));
				// A repeated index would break the count of variable waypoints: with W = 4 and
				// waypoint 0 listed twice, `W - fixed.size()` gives 2 although three waypoints are
				// free.
				if (named[index])
					throw std::invalid_argument("Waypoint " + std::to_string(index) + " is fixed twice");
				named[index] = true;
				// Longer values pass, since the constructor copies only their first d coordinates.
				if (value.size() < d)
					throw std::invalid_argument("Fixed waypoint " + std::to_string(index) + " has " + std::to_string(value.size()) + " values, fewer than "
						+ std::to_string(d));
			}
			return static_cast<std::size_t>(d);
		}

		bool hasJacobianShape(const AbstractFunctionBase::DenseJacobianRef& J, int rows, int columns)
		{
			return J.rows() == rows && J.cols() == columns;
		}

		void logSizes(std::uint64_t I, std::uint64_t n, std::uint64_t d)
		{
			LOG_ERROR("", "The output polynomial does not have the shape (number of intervals " << I << ", nglp " << n << ", dim " << d << ")");
		}
	}

	// --- InterpolationSystem

	namespace
	{
		/// A's pattern (the nodal-value columns of J) with the position of each of its entries
		/// among J's stored values.
		void shapeSystemMatrix(const AbstractFunctionBase::SparseJacobian& J, Eigen::Index I, InterpolationSystem::ColumnMajorMatrix& A,
			std::vector<int>& source)
		{
			const Eigen::Index M = J.rows();
			std::vector<Eigen::Triplet<double, int>> entries;
			entries.reserve(static_cast<std::size_t>(J.nonZeros()));
			for (Eigen::Index r = 0; r < J.outerSize(); ++r)
				for (AbstractFunctionBase::SparseJacobian::InnerIterator e(J, r); e; ++e)
					if (e.col() >= I)
						entries.emplace_back(static_cast<int>(r), static_cast<int>(e.col() - I), 1.0);
			A.resize(M, J.cols() - I);
			A.setFromTriplets(entries.begin(), entries.end());
			A.makeCompressed();

			source.assign(static_cast<std::size_t>(A.nonZeros()), 0);
			// J is stored by rows and A by columns, so their values lie in different orders. Each
			// entry of A is looked up once here, which lets later calls copy values without
			// searching.
			const int* rowStarts = J.outerIndexPtr();
			const int* columns = J.innerIndexPtr();
			for (Eigen::Index c = 0; c < A.outerSize(); ++c)
				for (int q = A.outerIndexPtr()[c]; q < A.outerIndexPtr()[c + 1]; ++q)
				{
					const int r = A.innerIndexPtr()[q];
					// The binary search needs J compressed, with ascending columns in each row.
					// For I = 2, if row r starts at position 10 and stores columns 0, 2 and 5, the
					// entry of A in column 3 is found as column 5 at position 12.
					const int* found = std::lower_bound(columns + rowStarts[r], columns + rowStarts[r + 1], static_cast<int>(c + I));
					source[static_cast<std::size_t>(q)] = static_cast<int>(found - columns);
				}
		}
	}

	InterpolationSystem::InterpolationSystem(const std::vector<Eigen::VectorXd>& waypoints, std::size_t n)
		: constraints(waypoints, n)
	{
		jacobian = constraints.differentialSparsityStructure();
		point = Eigen::VectorXd::Zero(constraints.domainDimension());
		constraintValues = Eigen::VectorXd::Zero(constraints.codomainDimension());
		rightHandSide = Eigen::VectorXd::Zero(constraints.codomainDimension());
		// Needs `rightHandSide` sized first. The waypoints are already known to the constraints
		// here, so b stays valid for as long as they are not changed.
		refreshRightHandSide();
		const Eigen::Index I = static_cast<Eigen::Index>(waypoints.size() - 1);
		shapeSystemMatrix(jacobian, I, systemMatrix, systemMatrixSource);
		lengthColumns = Eigen::MatrixXd::Zero(jacobian.rows(), I);
	}

	// Builds the system from sizes alone. The waypoints are set on the constraints afterwards, so
	// the b computed here is provisional and must be refreshed once they are in place.
	InterpolationSystem::InterpolationSystem(std::size_t I, std::size_t n, std::size_t d)
		: constraints(I, n, d)
	{
		jacobian = constraints.differentialSparsityStructure();
		point = Eigen::VectorXd::Zero(constraints.domainDimension());
		constraintValues = Eigen::VectorXd::Zero(constraints.codomainDimension());
		rightHandSide = Eigen::VectorXd::Zero(constraints.codomainDimension());
		refreshRightHandSide();
		shapeSystemMatrix(jacobian, static_cast<Eigen::Index>(I), systemMatrix, systemMatrixSource);
		lengthColumns = Eigen::MatrixXd::Zero(jacobian.rows(), static_cast<Eigen::Index>(I));
	}

	// b is a cached copy of the constraints' upper bounds: call this after changing a waypoint, or
	// the next solve interpolates the old ones.
	void InterpolationSystem::refreshRightHandSide()
	{
		constraints.upperBoundsValue(rightHandSide);
	}

	bool InterpolationSystem::evaluateConstraints()
	{
		return constraints.valueAndDifferential(point, constraintValues, AbstractFunctionBase::SparseJacobianRef(jacobian));
	}

	bool InterpolationSystem::factorize(const IntervalPartitionXd& partition, std::size_t I, std::size_t n, std::size_t d)
	{
		// Only the lengths are set. The tail of `point` may still hold nodal values of an earlier
		// call, which does not matter because A does not depend on them.
		point.head(static_cast<Eigen::Index>(I)) = partition.asVector();
		// Refused lengths leave the Jacobian's values of an earlier call: nothing of it may be
		// factorised.
		if (!evaluateConstraints())
			return false;

		double* A = systemMatrix.valuePtr();
		const double* J = jacobian.valuePtr();
		// Valid only while J keeps the sparsity pattern it had when `systemMatrixSource` was
		// built.
		for (std::size_t q = 0; q < systemMatrixSource.size(); ++q)
			A[q] = J[systemMatrixSource[q]];

		// The symbolic analysis depends on the pattern alone, which is the same for all lengths,
		// so it is done once and only the numeric factorisation is repeated.
		if (!patternAnalysed)
		{
			solver.analyzePattern(systemMatrix);
			patternAnalysed = true;
		}
		solver.factorize(systemMatrix);
		if (solver.info() == Eigen::Success)
			return true;

		LOG_ERROR("", "Failed to compute the factorization " << solver.lastErrorMessage());
		VANTOREL_LOG(2, "", "number of intervals " << I);
		VANTOREL_LOG(2, "", "nglp " << n);
		VANTOREL_LOG(2, "", "dim " << d);
		VANTOREL_LOG(2, "", Eigen::MatrixXd(systemMatrix));
		return false;
	}

	namespace
	{
		/// At a solved point: the value, then the constraints' Jacobian at (L, c) for its length
		/// columns G_L, and -A^-1 G_L into the nodal rows of J's first I columns, with the
		/// identity above. A is that of the value (it depends on the lengths only).
		bool lengthDerivatives(InterpolationSystem& system, const Eigen::VectorXd& c, Eigen::Index I, AbstractFunctionBase::DenseJacobianRef& J)
		{
			// The length columns depend on the nodal values, so the Jacobian is evaluated again
			// with the solved c in place of the old tail. This overwrites `jacobian` only:
			// `systemMatrix` and the factorisation in `solver` are separate and still belong to A.
			system.point.tail(c.size()) = c;
			if (!system.evaluateConstraints())
				return false;
			system.lengthColumns.setZero();
			// Columns ascend within a row and the length columns come first, so each row can stop
			// at the first column that is not below I.
			for (Eigen::Index r = 0; r < system.jacobian.outerSize(); ++r)
				for (AbstractFunctionBase::SparseJacobian::InnerIterator e(system.jacobian, r); e && e.col() < I; ++e)
					system.lengthColumns(r, e.col()) = e.value();
			J.topLeftCorner(I, I).setIdentity();
			// The solver writes column-major results only.
			const Eigen::MatrixXd derivatives = system.solver.solve(system.lengthColumns);
			// Differentiating A c = b by a length, with b constant, gives G_L + A c' = 0. In one
			// dimension with A = L, L = 2 and b = 6: c = 3, G_L = 3 and c' = -3 / 2 = -1.5, which
			// equals -b / L^2.
			J.bottomLeftCorner(c.size(), I) = -derivatives;
			return true;
		}

		// Called last, after everything that can fail, so a refused evaluation leaves p as it was.
		void writeSpline(const IntervalPartitionXd& partition, const Eigen::VectorXd& c, Polynomial& p)
		{
			p.vectorXd() = c;
			p.intervalPartition() = partition;
		}
	}

	// --- BSplineInterpolation

	BSplineInterpolation::BSplineInterpolation(const std::vector<Eigen::VectorXd>& waypoints, std::size_t nglp)
		: AbstractFunctionBase()
		, AbstractFunctionDenseDifferential(toDimension(waypoints.size() < 2 ? 0 : waypoints.size() - 1),
			  decisionVectorDimension(waypoints.size() < 2 ? 0 : waypoints.size() - 1, requireGlPoints(nglp), waypointDimension(waypoints)))
		, m_numberOfIntervals(waypoints.size() - 1)
		, m_continuityOrder(nglp - 2)
		, m_nglp(nglp)
		, m_dim(static_cast<std::uint64_t>(waypoints.front().size()))
		, m_system(std::make_unique<InterpolationSystem>(waypoints, nglp))
	{
	}

	BSplineInterpolation::~BSplineInterpolation() = default;

	bool BSplineInterpolation::acceptsShapes(const IntervalPartitionXd& partition, const Polynomial& p) const
	{
		if (partition.size() != m_numberOfIntervals)
		{
			LOG_ERROR("", "The partition has " << partition.size() << " sub-intervals instead of " << m_numberOfIntervals);
			return false;
		}
		if (!hasShape(p, m_numberOfIntervals, m_nglp, m_dim))
		{
			logSizes(m_numberOfIntervals, m_nglp, m_dim);
			return false;
		}
		return true;
	}

	bool BSplineInterpolation::valueImpl(const IntervalPartitionXd& partition, Polynomial& p) const
	{
		if (!acceptsShapes(partition, p) || !m_system->factorize(partition, m_numberOfIntervals, m_nglp, m_dim))
			return false;
		// b was computed at construction and is not refreshed here, since this class never changes
		// its waypoints.
		const Eigen::VectorXd c = m_system->solver.solve(m_system->rightHandSide);
		writeSpline(partition, c, p);
		return true;
	}

	bool BSplineInterpolation::valueAndDifferentialDenseImpl(const IntervalPartitionXd& partition, Polynomial& p, DenseJacobianRef& J) const
	{
		if (!hasJacobianShape(J, codomainDimension(), domainDimension()))
		{
			LOG_ERROR("", "The Jacobian is " << J.rows() << " x " << J.cols() << " instead of " << codomainDimension() << " x " << domainDimension());
			return false;
		}
		// From here on a failing call leaves J zero; a J of the wrong shape was refused above
		// without being touched.
		J.setZero();
		if (!acceptsShapes(partition, p) || !m_system->factorize(partition, m_numberOfIntervals, m_nglp, m_dim))
			return false;
		const Eigen::VectorXd c = m_system->solver.solve(m_system->rightHandSide);
		if (!lengthDerivatives(*m_system, c, static_cast<Eigen::Index>(m_numberOfIntervals), J))
		{
			J.setZero();
			return false;
		}
		writeSpline(partition, c, p);
		return true;
	}

	Any BSplineInterpolation::codomainBufferImpl() const
	{
		// Built from the same three sizes that `acceptsShapes` compares, so the buffer can be
		// passed as the result argument.
		return makeAny(Polynomial(m_numberOfIntervals, m_nglp, m_dim));
	}

	// --- BSplineInterpolationWithVariableWaypoints

	namespace
	{
		// Number of inputs: W - 1 lengths, then d coordinates per variable waypoint. With W = 5, d
		// = 3 and two fixed waypoints it is 4 + 3 * 3 = 13.
		int variableDomainDimension(std::size_t W, const std::vector<std::pair<std::size_t, Eigen::VectorXd>>& fixed)
		{
			const std::size_t d = fixedWaypointDimension(W, fixed);
			const std::uint64_t m = W - fixed.size();
			// The limit is tested by division because the product d * m could itself overflow.
			if (m > (static_cast<std::uint64_t>(std::numeric_limits<int>::max()) - (W - 1)) / d)
				throw std::invalid_argument("The lengths and variable waypoints do not fit a function's dimension");
			return toDimension(W - 1 + d * m);
		}
	}

	// The list is validated in the arguments of the base class, before the members are
	// initialised, so `front()` and the subtractions in the member list can rely on it.
	BSplineInterpolationWithVariableWaypoints::BSplineInterpolationWithVariableWaypoints(std::size_t numberOfWaypoints,
		const std::vector<std::pair<std::size_t, Eigen::VectorXd>>& fixedWaypoints, std::size_t nglp)
		: AbstractFunctionBase()
		, AbstractFunctionDenseDifferential(variableDomainDimension(numberOfWaypoints, fixedWaypoints),
			  decisionVectorDimension(numberOfWaypoints - 1, requireGlPoints(nglp), fixedWaypointDimension(numberOfWaypoints, fixedWaypoints)))
		, m_numberOfIntervals(numberOfWaypoints - 1)
		, m_numberOfVariableWaypoints(numberOfWaypoints - fixedWaypoints.size())
		, m_continuityOrder(nglp - 2)
		, m_nglp(nglp)
		, m_dim(static_cast<std::uint64_t>(fixedWaypoints.front().second.size()))
		, m_fixedWaypoints(fixedWaypoints)
	{
		const auto M = static_cast<Eigen::Index>(m_numberOfIntervals * m_nglp * m_dim);
		// Right-hand side for the waypoint derivatives. It is all zero between uses: each use sets
		// one identity block and clears it again.
		m_waypointSelection = Eigen::MatrixXd::Zero(M, static_cast<Eigen::Index>(m_dim));
		m_system = std::make_unique<InterpolationSystem>(m_numberOfIntervals, m_nglp, m_dim);
		// Fixed waypoints are written into the constraints once and stay there. The others are
		// collected in ascending order, which sets the order of the input list and of the
		// Jacobian's column blocks: with W = 5 and waypoints 0 and 4 fixed, inputs 0, 1, 2 are
		// waypoints 1, 2, 3.
		for (std::size_t i = 0; i < numberOfWaypoints; ++i)
		{
			const auto entry = std::find_if(m_fixedWaypoints.begin(), m_fixedWaypoints.end(), [i](const auto& f) { return f.first == i; });
			if (entry != m_fixedWaypoints.end())
				*m_system->constraints.waypoint(i) = entry->second.head(static_cast<Eigen::Index>(m_dim));
			else
				m_variableWaypointIndices.push_back(i);
		}
		// The system computed b before the fixed waypoints were written.
		m_system->refreshRightHandSide();
	}

	BSplineInterpolationWithVariableWaypoints::~BSplineInterpolationWithVariableWaypoints() = default;

	// Checks the whole input and p before it writes a waypoint, so a refused call leaves the
	// constraints and b unchanged. On success b matches the input, and `factorize` may follow.
	bool BSplineInterpolationWithVariableWaypoints::takeInput(const ConstViewOf<PartitionAndWaypoints>& input, const Polynomial& p) const
	{
		const IntervalPartitionXd& partition = std::get<0>(input).get();
		const std::vector<Eigen::Ref<const Eigen::VectorXd>>& waypoints = std::get<1>(input);
		if (waypoints.size() != m_numberOfVariableWaypoints)
		{
			LOG_ERROR("", WrongWaypointCount);
			return false;
		}
		const auto d = static_cast<Eigen::Index>(m_dim);
		for (std::size_t j = 0; j < waypoints.size(); ++j)
			if (waypoints[j].size() < d)
			{
				LOG_ERROR("", "Variable waypoint " << j << " has " << waypoints[j].size() << " values instead of " << d);
				return false;
			}
		if (partition.size() != m_numberOfIntervals)
		{
			LOG_ERROR("", "The partition has " << partition.size() << " sub-intervals instead of " << m_numberOfIntervals);
			return false;
		}
		if (!hasShape(p, m_numberOfIntervals, m_nglp, m_dim))
		{
			logSizes(m_numberOfIntervals, m_nglp, m_dim);
			return false;
		}
		// Input j belongs to the j-th variable waypoint, not to waypoint j. Coordinates beyond the
		// first d are ignored.
		for (std::size_t j = 0; j < waypoints.size(); ++j)
			*m_system->constraints.waypoint(m_variableWaypointIndices[j]) = waypoints[j].head(d);
		m_system->refreshRightHandSide();
		return true;
	}

	bool BSplineInterpolationWithVariableWaypoints::valueImpl(const ConstViewOf<PartitionAndWaypoints>& input, Polynomial& p) const
	{
		const IntervalPartitionXd& partition = std::get<0>(input).get();
		// `takeInput` must succeed first: it updates the b used by the solve below and checks the
		// partition size that `factorize` relies on.
		if (!takeInput(input, p) || !m_system->factorize(partition, m_numberOfIntervals, m_nglp, m_dim))
			return false;
		const Eigen::VectorXd c = m_system->solver.solve(m_system->rightHandSide);
		writeSpline(partition, c, p);
		return true;
	}

	bool BSplineInterpolationWithVariableWaypoints::valueAndDifferentialDenseImpl(const ConstViewOf<PartitionAndWaypoints>& input, Polynomial& p, DenseJacobianRef& J) const
	{
		if (!hasJacobianShape(J, codomainDimension(), domainDimension()))
		{
			LOG_ERROR("", "The Jacobian is " << J.rows() << " x " << J.cols() << " instead of " << codomainDimension() << " x " << domainDimension());
			return false;
		}
		J.setZero();
		const IntervalPartitionXd& partition = std::get<0>(input).get();
		if (!takeInput(input, p) || !m_system->factorize(partition, m_numberOfIntervals, m_nglp, m_dim))
			return false;
		const Eigen::VectorXd c = m_system->solver.solve(m_system->rightHandSide);
		const auto I = static_cast<Eigen::Index>(m_numberOfIntervals);
		if (!lengthDerivatives(*m_system, c, I, J))
		{
			J.setZero();
			return false;
		}

		// The nodal values are linear in b: their derivative by waypoint j is A^-1 E_j.
		const auto d = static_cast<Eigen::Index>(m_dim);
		const Eigen::Index M = c.size();
		for (std::size_t j = 0; j < m_variableWaypointIndices.size(); ++j)
		{
			// E_j is the derivative of b by waypoint j: an identity in the d rows of b that hold
			// this waypoint, starting at row Y, and zero elsewhere.
			const auto Y = static_cast<Eigen::Index>(*m_system->constraints.indexInConstraintsVectorOfWaypoint(m_variableWaypointIndices[j]));
			m_waypointSelection.middleRows(Y, d).setIdentity();
			const Eigen::MatrixXd T = m_system->solver.solve(m_waypointSelection);
			J.block(I, I + d * static_cast<Eigen::Index>(j), M, d) = T;
			// Without this reset the next solve would add this waypoint's derivative to the
			// following one's.
			m_waypointSelection.middleRows(Y, d).setZero();
		}
		writeSpline(partition, c, p);
		return true;
	}

	Any BSplineInterpolationWithVariableWaypoints::codomainBufferImpl() const
	{
		// Has the shape that `takeInput` demands of p.
		return makeAny(Polynomial(m_numberOfIntervals, m_nglp, m_dim));
	}
}
