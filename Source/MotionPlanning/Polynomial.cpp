/*
 * Stores a piecewise polynomial as its values at nGL nodes on each sub-interval of a partition, in
 * one flat vector where coordinate c of node j in interval i sits at (i * nGL + j) * dim + c.
 * Accessors hand out views into that vector; evaluation finds the sub-interval of t and
 * interpolates each coordinate there with the shared collocation data. Neighbouring sub-intervals
 * keep separate copies of their junction node, so the storage does not enforce continuity. m_view
 * and m_constView point into m_values and must be rebuilt by repointViews whenever its buffer
 * changes.
 */
#include "MotionPlanning/Polynomial.h"

#include "MotionPlanning/UniformRandom.h"
#include "KinematicUtils.h"

#include <Core/Log.h>

#include <array>
#include <cmath>
#include <new>
#include <utility>

namespace Vantorel::Robotics::MotionPlanning
{
	namespace
	{
		// Coordinate slices up to this many nodes are gathered on the stack, so that the
		// evaluation of usual polynomials allocates nothing.
		constexpr std::size_t StackSliceCapacity = 64;
	}

	// ---------------------------------------------------------------- storage

	Polynomial::Polynomial(std::size_t n, std::size_t nGL, std::size_t dim)
		: Polynomial(IntervalPartitionXd(0.0, 2.0 * static_cast<double>(n), static_cast<int>(n)), nGL, dim)
	{
	}

	Polynomial::Polynomial(const IntervalPartitionXd& partition, std::size_t nGL, std::size_t dim)
		: m_values(nGL * partition.size() * dim, 0.0)
		, m_view(nullptr, 0)
		, m_constView(nullptr, 0)
		, m_partition(partition)
		, m_collocation(Collocation::collocationData(nGL))
		, m_dimension(dim)
	{
		// The views start out null and are set here, once m_values has its final buffer.
		repointViews();
	}

	// The views are not copied from the source, since they would still point into its buffer.
	Polynomial::Polynomial(const Polynomial& other)
		: m_values(other.m_values)
		, m_view(nullptr, 0)
		, m_constView(nullptr, 0)
		, m_partition(other.m_partition)
		// The cache would return this very object; sharing it spares the copy the cache's
		// lock, which threads copying polynomials at once would contend for.
		, m_collocation(other.m_collocation)
		, m_dimension(other.m_dimension)
	{
		repointViews();
	}

	Polynomial::Polynomial(Polynomial&& other) noexcept
		: m_values(std::move(other.m_values))
		, m_view(nullptr, 0)
		, m_constView(nullptr, 0)
		, m_partition(std::move(other.m_partition))
		// The cache would return this very object; sharing it keeps the move free of locks.
		, m_collocation(other.m_collocation)
		, m_dimension(other.m_dimension)
	{
		// The source's buffer now belongs to this object. Clearing the source and rebuilding its
		// views leaves it with empty views instead of ones that alias this polynomial's values.
		other.m_values.clear();
		other.repointViews();
		repointViews();
	}

	Polynomial& Polynomial::operator=(const Polynomial& other)
	{
		if (this != &other)
		{
			m_values = other.m_values;
			m_partition = other.m_partition;
			m_collocation = other.m_collocation;
			m_dimension = other.m_dimension;
			// Assigning the vector may have reallocated it or changed its length, so the old views
			// cannot be kept.
			repointViews();
		}
		return *this;
	}

	// Placement new builds fresh maps over the old ones, which own nothing and need no
	// destruction. An empty vector gives maps of length 0.
	void Polynomial::repointViews()
	{
		// Maps cannot be re-seated by assignment (that would copy coefficients).
		const auto count = static_cast<Eigen::Index>(m_values.size());
		new (&m_view) Eigen::Map<Eigen::VectorXd>(m_values.data(), count);
		new (&m_constView) Eigen::Map<const Eigen::VectorXd>(m_values.data(), count);
	}

	// Makes no range test of its own: the guarded accessors check their indices first. The result
	// aliases m_values, so writing to it changes the polynomial, and it is valid as long as that
	// buffer is.
	Eigen::Ref<Eigen::VectorXd> Polynomial::block(std::size_t offset, std::size_t count)
	{
		return m_view.segment(index(offset), index(count));
	}

	Eigen::Ref<const Eigen::VectorXd> Polynomial::block(std::size_t offset, std::size_t count) const
	{
		return m_constView.segment(index(offset), index(count));
	}

	// ---------------------------------------------------------------- guarded access

	std::optional<Eigen::Ref<Eigen::VectorXd>> Polynomial::point(std::size_t k)
	{
		// k counts nodes across the sub-intervals. With nGL = 5 and dim = 3, point 7 is node 2 of
		// interval 1 and starts at offset 21.
		if (k >= numberOfPoints())
		{
			VANTOREL_LOG(3, "", "Polynomial::point, cannot access to index " << k);
			return std::nullopt;
		}
		return block(k * m_dimension, m_dimension);
	}

	std::optional<Eigen::Ref<const Eigen::VectorXd>> Polynomial::point(std::size_t k) const
	{
		if (k >= numberOfPoints())
		{
			VANTOREL_LOG(3, "", "Polynomial::point, cannot access to index " << k);
			return std::nullopt;
		}
		return block(k * m_dimension, m_dimension);
	}

	// Takes the node first and the interval second. Both are checked separately, because a j
	// beyond nGL would otherwise land silently in the next interval.
	std::optional<Eigen::Ref<Eigen::VectorXd>> Polynomial::pointInInterval(std::size_t j, std::size_t i)
	{
		const std::size_t nGL = numberOfGLPoints();
		if (j >= nGL || i >= m_partition.size())
		{
			VANTOREL_LOG(3, "", "Cannot access to the left junction point " << j << "at interval " << i);
			return std::nullopt;
		}
		return block((i * nGL + j) * m_dimension, m_dimension);
	}

	std::optional<Eigen::Ref<const Eigen::VectorXd>> Polynomial::pointInInterval(std::size_t j, std::size_t i) const
	{
		const std::size_t nGL = numberOfGLPoints();
		if (j >= nGL || i >= m_partition.size())
		{
			VANTOREL_LOG(3, "", "Cannot access to the left junction point " << j << "at interval " << i);
			return std::nullopt;
		}
		return block((i * nGL + j) * m_dimension, m_dimension);
	}

	std::optional<Eigen::Ref<Eigen::VectorXd>> Polynomial::intervalSegment(std::size_t i)
	{
		if (i >= m_partition.size())
		{
			VANTOREL_LOG(3, "", "Cannot access to  interval " << i);
			return std::nullopt;
		}
		// With nGL = 5 and dim = 3 a segment has 15 numbers, so interval 1 covers offsets 15 to
		// 29.
		const std::size_t count = numberOfGLPoints() * m_dimension;
		return block(i * count, count);
	}

	std::optional<Eigen::Ref<const Eigen::VectorXd>> Polynomial::intervalSegment(std::size_t i) const
	{
		if (i >= m_partition.size())
		{
			VANTOREL_LOG(3, "", "Cannot access to  interval " << i);
			return std::nullopt;
		}
		const std::size_t count = numberOfGLPoints() * m_dimension;
		return block(i * count, count);
	}

	// Gives the last node of interval i, the junction as seen from its left. For nGL = 5 and dim =
	// 3, i = 0 gives node 4 at offset 12. The last interval is accepted too and yields the final
	// point.
	std::optional<Eigen::Ref<Eigen::VectorXd>> Polynomial::leftJunctionPoint(std::size_t i)
	{
		if (i >= m_partition.size())
		{
			VANTOREL_LOG(3, "", "Cannot access to the left junction point " << i);
			return std::nullopt;
		}
		return block(((i + 1) * numberOfGLPoints() - 1) * m_dimension, m_dimension);
	}

	std::optional<Eigen::Ref<const Eigen::VectorXd>> Polynomial::leftJunctionPoint(std::size_t i) const
	{
		if (i >= m_partition.size())
		{
			VANTOREL_LOG(3, "", "Cannot access to the left junction point " << i);
			return std::nullopt;
		}
		return block(((i + 1) * numberOfGLPoints() - 1) * m_dimension, m_dimension);
	}

	// Gives the first node of interval i + 1, the junction as seen from its right: node 5 at
	// offset 15 for i = 0, nGL = 5 and dim = 3. The last interval has no right neighbour and is
	// refused. Testing i + 1 against the size, not i against size - 1, avoids unsigned wrap-around
	// for an empty partition.
	std::optional<Eigen::Ref<Eigen::VectorXd>> Polynomial::rightJunctionPoint(std::size_t i)
	{
		if (i + 1 >= m_partition.size())
		{
			VANTOREL_LOG(3, "", "Cannot access to the left junction point " << i);
			return std::nullopt;
		}
		return block((i + 1) * numberOfGLPoints() * m_dimension, m_dimension);
	}

	std::optional<Eigen::Ref<const Eigen::VectorXd>> Polynomial::rightJunctionPoint(std::size_t i) const
	{
		if (i + 1 >= m_partition.size())
		{
			VANTOREL_LOG(3, "", "Cannot access to the left junction point " << i);
			return std::nullopt;
		}
		return block((i + 1) * numberOfGLPoints() * m_dimension, m_dimension);
	}

	// Takes the coordinate first and the interval second, the reverse of
	// glPointsAtIntervalOfCoordinate.
	std::optional<Polynomial::CoordinateView> Polynomial::coordinateGLPointsInInterval(std::size_t c, std::size_t i)
	{
		if (c >= m_dimension)
		{
			VANTOREL_LOG(3, "", "Cannot access to coordiate " << c << " dimension is " << m_dimension);
			return std::nullopt;
		}
		auto segment = intervalSegment(i);
		if (!segment)
		{
			return std::nullopt;
		}
		// The inner stride of dim steps from node to node. For c = 1, i = 1, nGL = 5 and dim = 3
		// the view reads offsets 16, 19, 22, 25 and 28.
		return CoordinateView(segment->data() + c, index(numberOfGLPoints()), Eigen::Stride<1, Eigen::Dynamic>(1, index(m_dimension)));
	}

	std::optional<Polynomial::ConstCoordinateView> Polynomial::coordinateGLPointsInInterval(std::size_t c, std::size_t i) const
	{
		if (c >= m_dimension)
		{
			// A bad coordinate is refused without a log entry here, unlike in the non-const
			// overload.
			return std::nullopt;
		}
		const auto segment = intervalSegment(i);
		if (!segment)
		{
			return std::nullopt;
		}
		return ConstCoordinateView(segment->data() + c, index(numberOfGLPoints()), Eigen::Stride<1, Eigen::Dynamic>(1, index(m_dimension)));
	}

	// The unchecked counterpart of coordinateGLPointsInInterval, used in loops whose indices are
	// in range by construction. The optional is always filled, so it says nothing about validity:
	// the caller must ensure i < number of sub-intervals and c < dimension.
	std::optional<Polynomial::CoordinateView> Polynomial::glPointsAtIntervalOfCoordinate(std::size_t i, std::size_t c)
	{
		const std::size_t nGL = numberOfGLPoints();
		return CoordinateView(m_values.data() + i * nGL * m_dimension + c, index(nGL), Eigen::Stride<1, Eigen::Dynamic>(1, index(m_dimension)));
	}

	std::optional<Polynomial::ConstCoordinateView> Polynomial::glPointsAtIntervalOfCoordinate(std::size_t i, std::size_t c) const
	{
		const std::size_t nGL = numberOfGLPoints();
		return ConstCoordinateView(m_values.data() + i * nGL * m_dimension + c, index(nGL), Eigen::Stride<1, Eigen::Dynamic>(1, index(m_dimension)));
	}

	// Requires at least one stored node; emptiness is not reported.
	Eigen::Ref<Eigen::VectorXd> Polynomial::initialPoint()
	{
		return block(0, m_dimension);
	}

	Eigen::Ref<const Eigen::VectorXd> Polynomial::initialPoint() const
	{
		return block(0, m_dimension);
	}

	Eigen::Ref<Eigen::VectorXd> Polynomial::finalPoint()
	{
		// An empty polynomial must be excluded beforehand, because numberOfPoints() - 1 would wrap
		// around. waypoints makes that test before calling.
		return block((numberOfPoints() - 1) * m_dimension, m_dimension);
	}

	Eigen::Ref<const Eigen::VectorXd> Polynomial::finalPoint() const
	{
		return block((numberOfPoints() - 1) * m_dimension, m_dimension);
	}

	// ---------------------------------------------------------------- setters and iterators

	void Polynomial::setZero()
	{
		m_view.setZero();
	}

	void Polynomial::setConstant(double value)
	{
		m_view.setConstant(value);
	}

	void Polynomial::setRandom()
	{
		// Draws one number per stored coordinate, so the two copies of a junction node get
		// separate draws and the result generally jumps there.
		for (double& value : m_values)
		{
			value = uniformRandomSigned();
		}
	}

	Polynomial::iterator Polynomial::begin()
	{
		return iterator(m_view.data(), m_dimension, 0);
	}

	Polynomial::iterator Polynomial::end()
	{
		// The iterator counts nodes, not single numbers, so the end lies at numberOfPoints().
		// Iterators hold the raw buffer pointer and do not survive its replacement.
		return iterator(m_view.data(), m_dimension, numberOfPoints());
	}

	Polynomial::citerator Polynomial::begin() const
	{
		return cbegin();
	}

	Polynomial::citerator Polynomial::end() const
	{
		return cend();
	}

	Polynomial::citerator Polynomial::cbegin() const
	{
		return citerator(m_constView.data(), m_dimension, 0);
	}

	Polynomial::citerator Polynomial::cend() const
	{
		return citerator(m_constView.data(), m_dimension, numberOfPoints());
	}

	// ---------------------------------------------------------------- evaluation

	double Polynomial::evaluateCoordinate(std::size_t i, std::size_t c, double xi, bool derivative) const
	{
		// A coordinate's values lie dim apart in storage, so they are first gathered into a
		// contiguous slice for the collocation routines. With derivative set, the result is the
		// slope by the canonical xi, not by t; valueAndDiff does the scaling. The indices i and c
		// are not checked.
		const std::size_t nGL = numberOfGLPoints();
		const double* source = m_values.data() + i * nGL * m_dimension + c;
		std::array<double, StackSliceCapacity> stackSlice;
		std::vector<double> heapSlice;
		double* slice = stackSlice.data();
		// Just the first nGL entries of the uninitialised stack array get written and read. A
		// larger nGL moves the slice to the heap.
		if (nGL > StackSliceCapacity)
		{
			heapSlice.resize(nGL);
			slice = heapSlice.data();
		}
		for (std::size_t j = 0; j < nGL; ++j)
		{
			slice[j] = source[j * m_dimension];
		}
		const Eigen::Map<const Eigen::VectorXd> values(slice, index(nGL));
		return derivative ? m_collocation->lagrangePolynomialDerivativeEvaluation(values, xi)
						  : m_collocation->lagrangePolynomialEvaluation(values, xi);
	}

	bool Polynomial::value(double t, Eigen::Ref<Eigen::VectorXd> out) const
	{
		// When the partition finds no sub-interval for t, out stays untouched. At a break point
		// the partition's choice decides which of the two adjoining pieces is evaluated.
		const auto found = m_partition.indexAndCanonicValue(t);
		if (!found)
		{
			return false;
		}
		const auto [i, xi] = *found;
		for (std::size_t c = 0; c < m_dimension; ++c)
		{
			out[index(c)] = evaluateCoordinate(i, c, xi, false);
		}
		return true;
	}

	std::optional<Eigen::VectorXd> Polynomial::value(double t) const
	{
		Eigen::VectorXd out(index(m_dimension));
		if (!value(t, out))
		{
			return std::nullopt;
		}
		return out;
	}

	// Writes the value through value(), then looks t up again, since value() does not hand back
	// the interval and xi that the derivative needs. If t is refused, neither output is written.
	bool Polynomial::valueAndDiff(double t, Eigen::Ref<Eigen::VectorXd> valueOut, Eigen::Ref<Eigen::VectorXd> diffOut) const
	{
		if (!value(t, valueOut))
		{
			return false;
		}
		const auto found = m_partition.indexAndCanonicValue(t);
		if (!found)
		{
			return false;
		}
		const auto [i, xi] = *found;
		// d/dt = (2 / L_i) d/dxi on sub-interval i.
		const double length = *m_partition.subIntervalLength(i);
		for (std::size_t c = 0; c < m_dimension; ++c)
		{
			// On a sub-interval of length 4, a canonical slope of 3 becomes 3 * 2 / 4 = 1.5 per
			// unit of t.
			diffOut[index(c)] = (evaluateCoordinate(i, c, xi, true) * 2.0) / length;
		}
		return true;
	}

	std::optional<Eigen::VectorXd> Polynomial::diff(double t) const
	{
		Eigen::VectorXd valueOut(index(m_dimension));
		Eigen::VectorXd diffOut(index(m_dimension));
		if (!valueAndDiff(t, valueOut, diffOut))
		{
			return std::nullopt;
		}
		return diffOut;
	}

	// ---------------------------------------------------------------- calculus and sampling

	Polynomial Polynomial::derivative(std::size_t k) const
	{
		// The copy supplies both the partition of the result and the input values, which are then
		// overwritten slice by slice. The result keeps nGL nodes per interval although its degree
		// is lower.
		Polynomial result(*this);
		if (k == 0)
		{
			return result;
		}
		if (k >= numberOfGLPoints())
		{
			// Each piece has degree nGL - 1: exactly zero, whatever the length factor.
			result.setZero();
			return result;
		}
		const Collocation::RowMajorMatrix d = m_collocation->derivativeMatrix(k);
		Eigen::VectorXd canonical(d.rows());
		for (std::size_t i = 0; i < m_partition.size(); ++i)
		{
			// Each differentiation brings one factor 2 / L: for length 0.5 and k = 2 this is 4^2 =
			// 16.
			const double factor = std::pow(2.0 / m_partition(i), static_cast<double>(k));
			for (std::size_t c = 0; c < m_dimension; ++c)
			{
				auto slice = *result.glPointsAtIntervalOfCoordinate(i, c);
				// slice is a view into result, so the product goes to a separate vector first;
				// writing it straight back would overwrite inputs still needed. It also makes
				// noalias() legitimate.
				canonical.noalias() = d * slice;
				slice = factor * canonical;
			}
		}
		return result;
	}

	// Lists the time of each stored node in storage order, so entry k belongs to point(k).
	Eigen::VectorXd Polynomial::domainPoints() const
	{
		const std::size_t nGL = numberOfGLPoints();
		const auto points = m_collocation->points();
		Eigen::VectorXd times(index(numberOfPoints()));
		double a = m_partition.interval().leftLimit();
		for (std::size_t i = 0; i < m_partition.size(); ++i)
		{
			const double b = a + m_partition(i);
			for (std::size_t j = 0; j < nGL; ++j)
			{
				// Maps the canonical -1 to a and 1 to b. On the sub-interval from 2 to 4, the
				// canonical point 0 gives 0.5 * 2 + 2 = 3.
				times[index(i * nGL + j)] = ((1.0 + points[index(j)]) * 0.5) * (b - a) + a;
			}
			// Reusing b as the next left end keeps neighbouring sub-intervals joined without a
			// gap, even after rounding.
			a = b;
		}
		return times;
	}

	Eigen::VectorXd Polynomial::domainBreakPoints() const
	{
		return m_partition.breakPoints();
	}

	// Puts the partition's n numbers before the node values: 2 sub-intervals with nGL = 5 and dim
	// = 3 give 2 + 30 = 32 entries.
	Eigen::VectorXd Polynomial::intervalPartitionAndValues() const
	{
		const Eigen::Index n = index(m_partition.size());
		Eigen::VectorXd result(n + m_constView.size());
		result.head(n) = m_partition.asVector();
		result.tail(m_constView.size()) = m_constView;
		return result;
	}

	std::vector<Eigen::VectorXd> Polynomial::waypoints() const
	{
		std::vector<Eigen::VectorXd> result;
		const std::size_t n = m_partition.size();
		// initialPoint and finalPoint do not check for an empty polynomial, so that case returns
		// an empty list here.
		if (n == 0 || numberOfGLPoints() == 0)
		{
			return result;
		}
		result.reserve(n + 1);
		result.emplace_back(initialPoint());
		// Stops before the last sub-interval, whose left junction point is the final point. Three
		// sub-intervals give four waypoints: the initial point, the junctions of intervals 0 and
		// 1, and the final point. If the pieces disagree at a junction, the left one's value is
		// reported.
		for (std::size_t i = 0; i + 1 < n; ++i)
		{
			result.emplace_back(*leftJunctionPoint(i));
		}
		result.emplace_back(finalPoint());
		return result;
	}

	// ---------------------------------------------------------------- builders

	Polynomial Polynomial::fromFunction(const IntervalPartitionXd& partition, std::size_t nGL, std::size_t dim,
		const std::function<Eigen::VectorXd(double)>& f)
	{
		// Samples f once per stored node, so the pieces interpolate f and need not match it
		// between nodes. f must return dim numbers.
		Polynomial result(partition, nGL, dim);
		const Eigen::VectorXd times = result.domainPoints();
		for (Eigen::Index k = 0; k < times.size(); ++k)
		{
			result.m_view.segment(k * index(dim), index(dim)) = f(times[k]);
		}
		return result;
	}

	Polynomial Polynomial::constant(const IntervalPartitionXd& partition, std::size_t nGL, std::size_t dim,
		const Eigen::Ref<const Eigen::VectorXd>& value)
	{
		Polynomial result(partition, nGL, dim);
		// node is a view of one stored node, so assigning to the loop variable writes into result.
		for (auto node : result)
		{
			node = value;
		}
		return result;
	}

	Polynomial Polynomial::random(const IntervalPartitionXd& partition, std::size_t nGL, std::size_t dim)
	{
		Polynomial result(partition, nGL, dim);
		result.setRandom();
		return result;
	}

	Polynomial Polynomial::random(std::size_t n, std::size_t nGL, std::size_t dim)
	{
		// This constructor sets the domain to [0, 2n]: n = 3 gives three sub-intervals on [0, 6].
		Polynomial result(n, nGL, dim);
		result.setRandom();
		return result;
	}

	// Turns a function of one point into one applied node by node. Because output node k depends
	// on input node k alone, the Jacobian consists of one dense dimOut x dimIn block per node. The
	// sparsity pattern must already be in place with the values of each block stored row by row,
	// since just the value array is written.
	Polynomial::LiftedFunction Polynomial::lift(PointFunction g)
	{
		return [g = std::move(g)](const Polynomial& in, Polynomial& out, SparseJacobianView jacobian) -> bool {
			const std::size_t points = out.numberOfPoints();
			const std::size_t dimIn = in.codomainDimension();
			const std::size_t dimOut = out.codomainDimension();
			const std::size_t blockSize = dimIn * dimOut;
			// Writing the blocks blindly into a matrix of the wrong shape would run past its
			// value array; refuse instead.
			if (in.numberOfPoints() != points || static_cast<std::size_t>(jacobian.rows()) != points * dimOut ||
				static_cast<std::size_t>(jacobian.cols()) < dimIn ||
				static_cast<std::size_t>(jacobian.nonZeros()) < points * blockSize)
			{
				return false;
			}
			// The first outer index may be non-zero, as in a view of some rows of a larger matrix,
			// so the offset leads to this view's first value.
			double* blocks = jacobian.valuePtr() + jacobian.outerIndexPtr()[0];
			auto x = in.cbegin();
			for (auto y = out.begin(); y != out.end(); ++y, ++x)
			{
				// With dimIn = 3 and dimOut = 2 a block has 6 values: node 2 starts at 12, with
				// its rows at 12 to 14 and 15 to 17.
				const auto k = static_cast<std::size_t>(y - out.begin());
				Eigen::Map<RowMajorMatrix, 0, Eigen::OuterStride<>> block(blocks + k * blockSize, index(dimOut), index(dimIn),
					Eigen::OuterStride<>(index(dimIn)));
				g(*x, *y, block);
			}
			return true;
		};
	}

	// ---------------------------------------------------------------- comparisons

	bool Polynomial::isApproxPol(const Polynomial& other, double tol) const
	{
		// Comparing the sizes first gives the two element-wise tests vectors of equal length. The
		// partition is compared as well, since equal node values over different sub-interval
		// lengths are different functions.
		if (size() != other.size() || m_partition.size() != other.m_partition.size())
		{
			return false;
		}
		if (!lInfErrorAreEqual(m_constView, other.m_constView, tol))
		{
			return false;
		}
		return lInfErrorAreEqual(m_partition.asVector(), other.m_partition.asVector(), tol);
	}

	bool Polynomial::isZero(double tol) const
	{
		for (double value : m_values)
		{
			// Written as a negated test so that NaN counts as non-zero. A value equal to tol still
			// passes, and an empty polynomial is zero.
			if (!(std::abs(value) <= tol))
			{
				return false;
			}
		}
		return true;
	}

	bool Polynomial::hasNaN() const
	{
		return m_constView.hasNaN();
	}

	double Polynomial::sum() const
	{
		// Adds the raw node values, without quadrature weights or interval lengths, so this is not
		// an integral.
		return m_values.empty() ? 0.0 : m_constView.sum();
	}

	// Re-samples each piece at the m nodes of the new collocation by interpolation, not by a
	// least-squares fit. A piece has degree nGL - 1, so m >= nGL keeps it up to rounding; going
	// from 5 nodes to 3 replaces a quartic by the quadratic through the 3 sampled values.
	Polynomial projectOnPolynomialsOfOtherNglp(const Polynomial& p, std::size_t m)
	{
		Polynomial result(p.intervalPartition(), m, p.codomainDimension());
		const auto source = p.collocationData();
		const auto targetPoints = result.collocationData()->points();
		const std::size_t nGL = p.numberOfGLPoints();
		Eigen::VectorXd slice(static_cast<Eigen::Index>(nGL));
		for (std::size_t i = 0; i < p.intervalPartition().size(); ++i)
		{
			for (std::size_t c = 0; c < p.codomainDimension(); ++c)
			{
				slice = *p.glPointsAtIntervalOfCoordinate(i, c);
				auto target = *result.glPointsAtIntervalOfCoordinate(i, c);
				for (std::size_t k = 0; k < m; ++k)
				{
					// Source and result share the partition, so the canonical coordinate is the
					// same in both and no interval length enters.
					target[static_cast<Eigen::Index>(k)] = source->lagrangePolynomialEvaluation(slice, targetPoints[static_cast<Eigen::Index>(k)]);
				}
			}
		}
		return result;
	}
}
