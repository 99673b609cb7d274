/*
 * Applies pose and coordinate maps node by node along a trajectory: the error to a target, the
 * chart, its counterpart from coordinates to poses, and a wrapped function lifted to every node. A
 * node's output depends only on the same node of the input, so the Jacobian is block diagonal with
 * one dense block per node. Each class routes its value and its sparse evaluation into one
 * evaluate method, where a null values pointer means that no derivatives are wanted. The sparse
 * path first validates the Jacobian with blockValues and then writes blocks straight into its
 * value array. evaluate walks the shortest sequence and reports failure if another one is longer.
 */
#include "MotionPlanning/Optimization/PolynomialSE3Operators.h"

#include "MotionPlanning/Optimization/SE3Operators.h"
#include "MotionPlanning/SE3.h"

#include <Core/Log.h>

#include <algorithm>

namespace Vantorel::Robotics::MotionPlanning::Optimization::SE3Operators
{
	namespace
	{
		using SparseJacobian = AbstractFunctionBase::SparseJacobian;
		using SparseJacobianRef = AbstractFunctionBase::SparseJacobianRef;

		/// Block k covers rows r k ... r k + r - 1 and columns c k ... c k + c - 1; every entry an
		/// explicit zero, compressed.
		SparseJacobian blockDiagonalPattern(int rows, int columns, std::size_t blocks, int blockRows, int blockColumns)
		{
			// Negative dimensions are clamped to 0, and with no blocks or an empty block size the
			// matrix is returned without entries.
			SparseJacobian pattern(std::max(rows, 0), std::max(columns, 0));
			if (blockRows <= 0 || blockColumns <= 0 || blocks == 0)
				return pattern;
			// Each row receives at most blockColumns entries, so this one reservation spares
			// insert from reallocating. Rows and columns are visited in ascending order, each pair
			// once, as insert requires.
			pattern.reserve(Eigen::VectorXi::Constant(pattern.rows(), blockColumns));
			for (std::size_t k = 0; k < blocks; ++k)
				for (int i = 0; i < blockRows; ++i)
					for (int j = 0; j < blockColumns; ++j)
					{
						// For 6 x 6 blocks, k = 2, i = 1, j = 3 gives row 13 and column 15.
						// Positions outside the matrix are skipped by the test below.
						const Eigen::Index row = static_cast<Eigen::Index>(k) * blockRows + i;
						const Eigen::Index column = static_cast<Eigen::Index>(k) * blockColumns + j;
						if (row < pattern.rows() && column < pattern.cols())
							pattern.insert(row, column) = 0.0;
					}
			pattern.makeCompressed();
			return pattern;
		}

		/// Where node 0's block starts in J's values when J holds the block pattern of the
		/// function: its shape, compressed, blocks x blockSize entries. Null otherwise.
		double* blockValues(SparseJacobianRef& J, int rows, int columns, std::size_t blocks, std::size_t blockSize, bool& ok)
		{
			// With equal-length rows in compressed row order, the entries of one node are
			// contiguous and node k starts at blockSize * k, which the evaluate methods rely on.
			// Column indices are not compared, so J should come from
			// differentialSparsityStructure.
			ok = J.isCompressed() && J.rows() == rows && J.cols() == columns
				&& static_cast<std::size_t>(J.nonZeros()) == blocks * blockSize;
			// ok is reported apart from the pointer because a Jacobian without entries can fit and
			// still have no value array; callers must test ok, not the pointer.
			if (!ok || J.valuePtr() == nullptr)
				return nullptr;
			return J.valuePtr() + J.outerIndexPtr()[0];
		}

		/// Logs which walked sequence was left over; true when none was.
		bool reportWalk(std::size_t walked, std::size_t input, std::size_t output, std::size_t target)
		{
			if (input > walked)
				LOG_ERROR("", "inot not completelly smanned");
			if (output > walked)
				LOG_ERROR("", "output not arrived");
			if (target > walked)
				LOG_ERROR("", "target not arrived");
			// walked is the minimum of the lengths, so equality means that nothing was left over.
			// With input 12, output 10 and target 12, walked is 10, two messages are logged and
			// the result is false, while the first 10 nodes have already been written.
			return input == walked && output == walked && target == walked;
		}

		/// The output's partition follows the input's when that keeps the output's node count.
		void followPartition(const IntervalPartitionXd& from, IntervalPartitionXd& to)
		{
			if (from.size() == to.size())
				to = from;
		}

		/// A 6 x 6 column-major work matrix, row by row into 36 values.
		void writeBlock(const Eigen::MatrixXd& buffer, double* block)
		{
			// The buffer is column-major but J stores its rows one after another, so a plain
			// memory copy would transpose the block. Entry (1, 2) goes to block[8].
			for (Eigen::Index i = 0; i < 6; ++i)
				for (Eigen::Index j = 0; j < 6; ++j)
					block[6 * i + j] = buffer(i, j);
		}

		// Taking p by const reference selects the const iterators, so counting the poses of an
		// output does not go through its mutable begin().
		std::size_t poseCount(const SE3::PolynomialSE3& p)
		{
			return static_cast<std::size_t>(p.end() - p.begin());
		}
	}

	// --- ErrorToPolynomial

	ErrorToPolynomial::ErrorToPolynomial(const SE3::PolynomialSE3& target)
		: AbstractFunctionBase()
		, AbstractFunctionSparseDifferential(static_cast<int>(target.intervalPartition().size() * target.numberOfGLPoints() * 6),
			  static_cast<int>(target.intervalPartition().size() * target.numberOfGLPoints()))
		, m_nGL(target.numberOfGLPoints())
		, m_partition(target.intervalPartition())
		, m_target(target)
	{
	}

	ErrorToPolynomial::~ErrorToPolynomial() = default;

	AbstractFunctionBase::SparseJacobian ErrorToPolynomial::differentialSparsityStructure() const
	{
		return blockDiagonalPattern(codomainDimension(), domainDimension(), m_partition.size() * m_nGL, 1, 6);
	}

	Any ErrorToPolynomial::codomainBufferImpl() const
	{
		// Shaped like the target, so that evaluating into this buffer leaves no output node over.
		return makeAny(MPolynomial<double>(m_partition, m_nGL));
	}

	bool ErrorToPolynomial::valueImpl(const SE3::PolynomialSE3& x, MPolynomial<double>& y) const
	{
		return evaluate(x, y, nullptr);
	}

	bool ErrorToPolynomial::valueAndDifferentialSparseImpl(const SE3::PolynomialSE3& x, MPolynomial<double>& y, SparseJacobianRef& J) const
	{
		const std::size_t nodes = static_cast<std::size_t>(std::max(codomainDimension(), 0));
		bool fits = false;
		double* values = blockValues(J, codomainDimension(), domainDimension(), nodes, 6, fits);
		if (!fits)
			return false;
		// evaluate writes 6 values for each walked node. Refusing a walk longer than J's node
		// count keeps those writes inside its value array.
		const std::size_t walked = std::min({poseCount(x), y.numberOfPoints(), poseCount(m_target)});
		if (walked > nodes)
			return false;
		return evaluate(x, y, values);
	}

	// The pose iterators and the index k advance together, so node k of x is compared with node k
	// of the target by position; the times of the two partitions are not compared. With
	// derivatives, node k fills entries 6 k to 6 k + 5 of J, for k = 2 entries 12 to 17.
	bool ErrorToPolynomial::evaluate(const SE3::PolynomialSE3& x, MPolynomial<double>& y, double* values) const
	{
		const std::size_t input = poseCount(x);
		const std::size_t output = y.numberOfPoints();
		const std::size_t target = poseCount(m_target);
		const std::size_t walked = std::min({input, output, target});
		followPartition(x.intervalPartition(), y.intervalPartition());
		auto pose = x.begin();
		auto targetPose = m_target.begin();
		for (std::size_t k = 0; k < walked; ++k, ++pose, ++targetPose)
			y(k) = Detail::poseError(*pose, *targetPose, values == nullptr ? nullptr : values + 6 * k);
		return reportWalk(walked, input, output, target);
	}

	// --- PolynomialChart

	PolynomialChart::PolynomialChart(std::size_t n, std::size_t nGL)
		: AbstractFunctionBase()
		, AbstractFunctionSparseDifferential(static_cast<int>(n * nGL * 6), static_cast<int>(n * nGL * 6))
		, m_nGL(nGL)
		, m_n(n)
		, m_buffer(Eigen::MatrixXd::Zero(6, 6))
	{
	}

	PolynomialChart::~PolynomialChart() = default;

	AbstractFunctionBase::SparseJacobian PolynomialChart::differentialSparsityStructure() const
	{
		return blockDiagonalPattern(codomainDimension(), domainDimension(), m_n * m_nGL, 6, 6);
	}

	Any PolynomialChart::codomainBufferImpl() const
	{
		return makeAny(Polynomial::random(m_n, m_nGL, 6));
	}

	bool PolynomialChart::valueImpl(const SE3::PolynomialSE3& x, Polynomial& y) const
	{
		return evaluate(x, y, nullptr);
	}

	bool PolynomialChart::valueAndDifferentialSparseImpl(const SE3::PolynomialSE3& x, Polynomial& y, SparseJacobianRef& J) const
	{
		const std::size_t nodes = m_n * m_nGL;
		bool fits = false;
		double* values = blockValues(J, codomainDimension(), domainDimension(), nodes, 36, fits);
		// Checked before anything is written: each node fills 36 values, and a walk beyond the
		// constructor's node count would run past the end of J.
		if (!fits || std::min(poseCount(x), y.numberOfPoints()) > nodes)
			return false;
		return evaluate(x, y, values);
	}

	bool PolynomialChart::evaluate(const SE3::PolynomialSE3& x, Polynomial& y, double* values) const
	{
		const std::size_t input = poseCount(x);
		const std::size_t output = y.numberOfPoints();
		const std::size_t walked = std::min(input, output);
		followPartition(x.intervalPartition(), y.intervalPartition());
		bool nodesOk = true;
		auto pose = x.begin();
		auto node = y.begin();
		for (std::size_t k = 0; k < walked; ++k, ++pose, ++node)
		{
			if (values == nullptr)
			{
				// The chart call stands to the left of &&, so it runs for the remaining nodes even
				// after one has failed. The other order would skip them and leave their
				// coordinates unwritten.
				nodesOk = MotionPlanning::SE3::chart(*pose, *node) && nodesOk;
				continue;
			}
			double* block = values + 36 * k;
			// m_buffer is scratch space shared by all nodes and changed inside a const method, so
			// its block must be copied out before the next node, and one object must not be
			// evaluated concurrently.
			if (MotionPlanning::SE3::chart(*pose, *node, MotionPlanning::SE3::JacobianView(std::in_place, m_buffer)))
				writeBlock(m_buffer, block);
			else
			{
				// A failed node gets a zero block, so neither entries of an earlier evaluation nor
				// a half-written buffer remain in J. The walk goes on, and the failure is returned
				// at the end.
				std::fill(block, block + 36, 0.0);
				nodesOk = false;
			}
		}
		// There is no target sequence here, so walked is passed in its place and that comparison
		// holds trivially. reportWalk stands first so that leftovers are logged even when a node
		// has failed.
		return reportWalk(walked, input, output, walked) && nodesOk;
	}

	// --- PolynomialParametrization

	PolynomialParametrization::PolynomialParametrization(std::size_t n, std::size_t nGL)
		: AbstractFunctionBase()
		, AbstractFunctionSparseDifferential(static_cast<int>(n * nGL * 6), static_cast<int>(n * nGL * 6))
		, m_nGL(nGL)
		, m_n(n)
		, m_buffer(Eigen::MatrixXd::Zero(6, 6))
	{
	}

	PolynomialParametrization::~PolynomialParametrization() = default;

	AbstractFunctionBase::SparseJacobian PolynomialParametrization::differentialSparsityStructure() const
	{
		return blockDiagonalPattern(codomainDimension(), domainDimension(), m_n * m_nGL, 6, 6);
	}

	Any PolynomialParametrization::codomainBufferImpl() const
	{
		return makeAny(SE3::PolynomialSE3(m_n, m_nGL));
	}

	bool PolynomialParametrization::valueImpl(const Polynomial& x, SE3::PolynomialSE3& y) const
	{
		return evaluate(x, y, nullptr);
	}

	bool PolynomialParametrization::valueAndDifferentialSparseImpl(const Polynomial& x, SE3::PolynomialSE3& y, SparseJacobianRef& J) const
	{
		const std::size_t nodes = m_n * m_nGL;
		bool fits = false;
		double* values = blockValues(J, codomainDimension(), domainDimension(), nodes, 36, fits);
		// Both lengths may exceed the constructor's node count as long as the shorter one does
		// not, since only the shorter one is walked. Leftover nodes are then reported by evaluate.
		if (!fits || std::min(x.numberOfPoints(), poseCount(y)) > nodes)
			return false;
		return evaluate(x, y, values);
	}

	bool PolynomialParametrization::evaluate(const Polynomial& x, SE3::PolynomialSE3& y, double* values) const
	{
		const std::size_t input = x.numberOfPoints();
		const std::size_t output = poseCount(y);
		const std::size_t walked = std::min(input, output);
		followPartition(x.intervalPartition(), y.intervalPartition());
		// Marks the coordinates stale before any pose is written.
		auto pose = y.begin();
		// The input is read through const iterators, in step with the mutable pose iterator of the
		// output.
		auto node = x.cbegin();
		bool nodesOk = true;
		for (std::size_t k = 0; k < walked; ++k, ++pose, ++node)
		{
			if (values == nullptr)
			{
				nodesOk = MotionPlanning::SE3::parametrization(*node, *pose) && nodesOk;
				continue;
			}
			double* block = values + 36 * k;
			// The pose is written by the same call that fills m_buffer, so value and derivative
			// come from the same coordinates.
			if (MotionPlanning::SE3::parametrization(*node, *pose, MotionPlanning::SE3::JacobianView(std::in_place, m_buffer)))
				writeBlock(m_buffer, block);
			else
			{
				std::fill(block, block + 36, 0.0);
				nodesOk = false;
			}
		}
		return reportWalk(walked, input, output, walked) && nodesOk;
	}

	// --- PolynomialLift

	PolynomialLift::PolynomialLift(const Inner& f, std::size_t n, std::size_t nGL)
		: AbstractFunctionBase()
		, AbstractFunctionSparseDifferential(static_cast<int>(n * nGL) * f.domainDimension(), static_cast<int>(n * nGL) * f.codomainDimension())
		, m_function(&f)
		, m_nGL(nGL)
		, m_n(n)
		, m_buffer(DenseJacobian::Zero(std::max(f.codomainDimension(), 0), std::max(f.domainDimension(), 0)))
	{
	}

	// Takes ownership, whereas the reference constructor only borrows f, which must then outlive
	// this object. f must not be null, because it is dereferenced for the delegated construction.
	// Moving the pointer afterwards does not move the function itself, so the address kept in
	// m_function stays valid.
	PolynomialLift::PolynomialLift(std::unique_ptr<Inner> f, std::size_t n, std::size_t nGL)
		: PolynomialLift(*f, n, nGL)
	{
		m_owned = std::move(f);
	}

	// m_function can be copied as it is: an owned function stays at its address when the
	// unique_ptr changes hands, and a borrowed one is not affected. other gives up its buffer and
	// its ownership, so it should not be evaluated afterwards.
	PolynomialLift::PolynomialLift(PolynomialLift&& other)
		: AbstractFunctionBase(other)
		, AbstractFunctionSparseDifferential(other)
		, m_owned(std::move(other.m_owned))
		, m_function(other.m_function)
		, m_nGL(other.m_nGL)
		, m_n(other.m_n)
		, m_buffer(std::move(other.m_buffer))
	{
	}

	PolynomialLift::~PolynomialLift() = default;

	AbstractFunctionBase::SparseJacobian PolynomialLift::differentialSparsityStructure() const
	{
		// The block size is taken from the wrapped function, with one row per output and one
		// column per input dimension.
		return blockDiagonalPattern(codomainDimension(), domainDimension(), m_n * m_nGL, m_function->codomainDimension(), m_function->domainDimension());
	}

	Any PolynomialLift::codomainBufferImpl() const
	{
		return makeAny(SE3::PolynomialSE3(m_n, m_nGL));
	}

	bool PolynomialLift::valueImpl(const Polynomial& x, SE3::PolynomialSE3& y) const
	{
		return evaluate(x, y, nullptr);
	}

	bool PolynomialLift::valueAndDifferentialSparseImpl(const Polynomial& x, SE3::PolynomialSE3& y, SparseJacobianRef& J) const
	{
		const std::size_t nodes = m_n * m_nGL;
		// Entries per node, the wrapped function's output dimension times its input dimension; a
		// function with 6 outputs and 4 inputs gives 24.
		const std::size_t blockSize = static_cast<std::size_t>(m_buffer.size());
		bool fits = false;
		double* values = blockValues(J, codomainDimension(), domainDimension(), nodes, blockSize, fits);
		// The inner function must still have the dimensions the buffer was made for.
		fits = fits && m_function->codomainDimension() == m_buffer.rows() && m_function->domainDimension() == m_buffer.cols();
		if (!fits || std::min(x.numberOfPoints(), poseCount(y)) > nodes)
			return false;
		return evaluate(x, y, values);
	}

	bool PolynomialLift::evaluate(const Polynomial& x, SE3::PolynomialSE3& y, double* values) const
	{
		const std::size_t input = x.numberOfPoints();
		const std::size_t output = poseCount(y);
		const std::size_t walked = std::min(input, output);
		const std::size_t blockSize = static_cast<std::size_t>(m_buffer.size());
		followPartition(x.intervalPartition(), y.intervalPartition());
		// Marks the coordinates stale before any pose is written.
		auto pose = y.begin();
		auto node = x.cbegin();
		bool nodesOk = true;
		for (std::size_t k = 0; k < walked; ++k, ++pose, ++node)
		{
			// Presents the node's coordinates as the vector argument the wrapped function expects.
			// Eigen's const Ref refers to the data directly where the layout allows it and
			// otherwise holds a temporary copy, which lives until the end of this pass.
			const Eigen::Ref<const Eigen::VectorXd> slice(*node);
			if (values == nullptr)
			{
				nodesOk = m_function->value(slice, *pose) && nodesOk;
				continue;
			}
			double* block = values + blockSize * k;
			// On success the buffer is copied in storage order, unlike the 6 x 6 case with
			// writeBlock, so DenseJacobian's layout has to agree with J's row-by-row blocks.
			if (m_function->valueAndDifferential(slice, *pose, DenseJacobianRef(m_buffer)))
				std::copy(m_buffer.data(), m_buffer.data() + blockSize, block);
			else
			{
				std::fill(block, block + blockSize, 0.0);
				nodesOk = false;
			}
		}
		return reportWalk(walked, input, output, walked) && nodesOk;
	}
}
