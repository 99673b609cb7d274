#pragma once
// Vector-valued piecewise polynomials in nodal form: the trajectory type of the motion
// planning code, and at the same time the optimisation's vector of variables.

#include "MotionPlanning/Collocation.h"
#include "MotionPlanning/IntervalPartitionXd.h"

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace Vantorel::Robotics::MotionPlanning
{
	/// A function of time with values in R^dim, polynomial of degree nGL - 1 on every
	/// sub-interval of an `IntervalPartitionXd`, stored as its values at the nGL
	/// Legendre–Gauss–Lobatto points of every sub-interval.
	///
	/// All nodal values sit in one contiguous array: coordinate c of node j of sub-interval i
	/// is at (i * nGL + j) * dim + c. The end node of a sub-interval and the start node of the
	/// next are separate values; continuity is imposed by the caller (see PolynomialOperators).
	/// Every accessor is a view into that array, never a copy, and allocates nothing.
	///
	/// Guarded accessors return an empty optional and log a warning on a bad index; the
	/// unchecked ones (`operator()`, `segment`, `tail`, `initialPoint`, `finalPoint`, the
	/// iterators) expect valid indices. A value type without locks: concurrent reads are
	/// safe, writes need exclusive access.
	class Polynomial
	{
	public:
		using RowMajorMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
		using SparseMatrix = Eigen::SparseMatrix<double, Eigen::RowMajor, int>;
		using DenseJacobianView = Eigen::Ref<RowMajorMatrix, 0, Eigen::OuterStride<-1>>;
		using SparseJacobianView = Eigen::Ref<SparseMatrix, 0, Eigen::OuterStride<-1>>;
		/// One coordinate over the nodes of one sub-interval: nGL values with stride dim.
		using CoordinateView = Eigen::Map<Eigen::VectorXd, 0, Eigen::Stride<1, Eigen::Dynamic>>;
		using ConstCoordinateView = Eigen::Map<const Eigen::VectorXd, 0, Eigen::Stride<1, Eigen::Dynamic>>;
		/// A function of one point with its Jacobian: (x, y, dy/dx) -> success.
		using PointFunction = std::function<bool(Eigen::Ref<const Eigen::VectorXd>, Eigen::Ref<Eigen::VectorXd>, DenseJacobianView)>;
		/// The same function applied node by node to whole polynomials.
		using LiftedFunction = std::function<bool(const Polynomial&, Polynomial&, SparseJacobianView)>;

		/// Walks the nodal points in storage order; dereferencing gives the dim values of one
		/// point. Comparisons look at the point index only.
		template <typename Scalar>
		class NodeIterator
		{
		public:
			using VectorType = std::conditional_t<std::is_const_v<Scalar>, const Eigen::VectorXd, Eigen::VectorXd>;
			using View = Eigen::Map<VectorType>;

			NodeIterator(Scalar* data, std::size_t stride, std::size_t index)
				: m_data(data), m_stride(stride), m_index(index)
			{
			}

			View operator*() const { return at(m_index); }
			/// Holds the view so that `it->size()` works on a temporary.
			struct ArrowProxy
			{
				View view;
				View* operator->() { return &view; }
			};
			ArrowProxy operator->() const { return ArrowProxy{at(m_index)}; }
			View operator[](std::int64_t k) const { return at(static_cast<std::size_t>(static_cast<std::int64_t>(m_index) + k)); }

			NodeIterator& operator++() { ++m_index; return *this; }
			NodeIterator& operator--() { --m_index; return *this; }
			NodeIterator operator++(int) { NodeIterator old = *this; ++m_index; return old; }
			NodeIterator operator--(int) { NodeIterator old = *this; --m_index; return old; }
			NodeIterator operator+(std::int64_t k) const { return NodeIterator(m_data, m_stride, static_cast<std::size_t>(static_cast<std::int64_t>(m_index) + k)); }
			NodeIterator operator-(std::int64_t k) const { return NodeIterator(m_data, m_stride, static_cast<std::size_t>(static_cast<std::int64_t>(m_index) - k)); }
			std::int64_t operator-(const NodeIterator& other) const { return static_cast<std::int64_t>(m_index) - static_cast<std::int64_t>(other.m_index); }

			bool operator==(const NodeIterator& other) const { return m_index == other.m_index; }
			bool operator!=(const NodeIterator& other) const { return m_index != other.m_index; }
			bool operator<(const NodeIterator& other) const { return m_index < other.m_index; }
			bool operator<=(const NodeIterator& other) const { return m_index <= other.m_index; }
			bool operator>(const NodeIterator& other) const { return m_index > other.m_index; }
			bool operator>=(const NodeIterator& other) const { return m_index >= other.m_index; }

		private:
			View at(std::size_t index) const { return View(m_data + m_stride * index, static_cast<Eigen::Index>(m_stride)); }

			Scalar* m_data;
			std::size_t m_stride;
			std::size_t m_index;
		};
		using iterator = NodeIterator<double>;
		using citerator = NodeIterator<const double>;

		/// n zero pieces of length 2 on [0, 2n]: every piece has the length of [-1, 1].
		Polynomial(std::size_t n, std::size_t nGL, std::size_t dim);
		/// Zero pieces on a copy of the partition.
		Polynomial(const IntervalPartitionXd& partition, std::size_t nGL, std::size_t dim);
		Polynomial(const Polynomial& other);
		/// Takes over the values and the partition; the source is left empty.
		Polynomial(Polynomial&& other) noexcept;
		/// Reuses this polynomial's storage when it is large enough. Also used for temporaries.
		Polynomial& operator=(const Polynomial& other);
		~Polynomial() = default;

		// --- sizes and shared members

		std::size_t codomainDimension() const { return m_dimension; }
		std::size_t numberOfGLPoints() const { return m_collocation->size(); }
		std::size_t degree() const { return numberOfGLPoints() - 1; }
		/// n * nGL.
		std::size_t numberOfPoints() const { return m_partition.size() * numberOfGLPoints(); }
		/// Length of the nodal array, n * nGL * dim.
		std::int64_t size() const { return static_cast<std::int64_t>(m_constView.size()); }
		/// Changing the lengths through this reference moves the pieces in time and keeps the
		/// nodal values; the array is never resized to another number of pieces.
		IntervalPartitionXd& intervalPartition() { return m_partition; }
		const IntervalPartitionXd& intervalPartition() const { return m_partition; }
		const Interval& interval() const { return m_partition.interval(); }
		std::shared_ptr<const Collocation::GLCollocationData> collocationData() const { return m_collocation; }

		// --- the whole nodal array

		Eigen::Map<Eigen::VectorXd>& vectorXd() { return m_view; }
		const Eigen::Map<const Eigen::VectorXd>& vectorXd() const { return m_constView; }
		operator Eigen::Ref<Eigen::VectorXd>() { return m_view; }
		operator Eigen::Map<Eigen::VectorXd>&() { return m_view; }
		operator Eigen::Map<const Eigen::VectorXd>() const { return m_constView; }
		operator Eigen::Ref<const Eigen::VectorXd>() const { return m_constView; }

		double& operator()(std::size_t k) { return m_values[k]; }
		const double& operator()(std::size_t k) const { return m_values[k]; }
		auto segment(std::size_t start, std::size_t count) { return m_view.segment(index(start), index(count)); }
		auto segment(std::size_t start, std::size_t count) const { return m_constView.segment(index(start), index(count)); }
		auto tail(std::size_t count) { return m_view.tail(index(count)); }
		auto tail(std::size_t count) const { return m_constView.tail(index(count)); }
		auto array() { return m_view.array(); }
		auto array() const { return m_constView.array(); }
		auto transpose() { return m_view.transpose(); }
		auto transpose() const { return m_constView.transpose(); }

		// --- guarded access to nodal points and blocks

		/// Nodal point k (k < n * nGL).
		std::optional<Eigen::Ref<Eigen::VectorXd>> point(std::size_t k);
		std::optional<Eigen::Ref<const Eigen::VectorXd>> point(std::size_t k) const;
		/// Node j of sub-interval i.
		std::optional<Eigen::Ref<Eigen::VectorXd>> pointInInterval(std::size_t j, std::size_t i);
		std::optional<Eigen::Ref<const Eigen::VectorXd>> pointInInterval(std::size_t j, std::size_t i) const;
		/// All nGL * dim values of sub-interval i.
		std::optional<Eigen::Ref<Eigen::VectorXd>> intervalSegment(std::size_t i);
		std::optional<Eigen::Ref<const Eigen::VectorXd>> intervalSegment(std::size_t i) const;
		/// The last node of sub-interval i: the left-hand value at junction i (the final point
		/// for the last sub-interval).
		std::optional<Eigen::Ref<Eigen::VectorXd>> leftJunctionPoint(std::size_t i);
		std::optional<Eigen::Ref<const Eigen::VectorXd>> leftJunctionPoint(std::size_t i) const;
		/// The first node of sub-interval i + 1: the right-hand value at junction i.
		std::optional<Eigen::Ref<Eigen::VectorXd>> rightJunctionPoint(std::size_t i);
		std::optional<Eigen::Ref<const Eigen::VectorXd>> rightJunctionPoint(std::size_t i) const;

		/// Coordinate c over the nodes of sub-interval i (coordinate first).
		std::optional<CoordinateView> coordinateGLPointsInInterval(std::size_t c, std::size_t i);
		std::optional<ConstCoordinateView> coordinateGLPointsInInterval(std::size_t c, std::size_t i) const;
		/// The same view, unchecked (sub-interval first); always engaged.
		std::optional<CoordinateView> glPointsAtIntervalOfCoordinate(std::size_t i, std::size_t c);
		std::optional<ConstCoordinateView> glPointsAtIntervalOfCoordinate(std::size_t i, std::size_t c) const;

		/// The values at the left and right limits, unchecked.
		Eigen::Ref<Eigen::VectorXd> initialPoint();
		Eigen::Ref<const Eigen::VectorXd> initialPoint() const;
		Eigen::Ref<Eigen::VectorXd> finalPoint();
		Eigen::Ref<const Eigen::VectorXd> finalPoint() const;

		// --- bulk setters

		void setZero();
		void setConstant(double value);
		/// Values in [-1, 1] from the C library generator, in array order.
		void setRandom();

		// --- node iterators

		iterator begin();
		iterator end();
		citerator begin() const;
		citerator end() const;
		citerator cbegin() const;
		citerator cend() const;

		// --- evaluation (false or empty for a time outside the partition)

		/// Writes the dim coordinates of the value at t into out (which must have dim entries).
		bool value(double t, Eigen::Ref<Eigen::VectorXd> out) const;
		std::optional<Eigen::VectorXd> value(double t) const;
		/// The value and the first time derivative at t.
		bool valueAndDiff(double t, Eigen::Ref<Eigen::VectorXd> value, Eigen::Ref<Eigen::VectorXd> diff) const;
		std::optional<Eigen::VectorXd> diff(double t) const;

		// --- calculus and sampling

		/// The k-th time derivative, piece by piece, on the same partition and point count;
		/// exactly zero for k >= nGL.
		Polynomial derivative(std::size_t k) const;
		/// The time of every nodal point, in storage order (inner break points twice).
		Eigen::VectorXd domainPoints() const;
		Eigen::VectorXd domainBreakPoints() const;
		/// The n lengths followed by the whole nodal array.
		Eigen::VectorXd intervalPartitionAndValues() const;
		/// The initial point, the left junction points and the final point (n + 1 vectors);
		/// empty for a polynomial without sub-intervals.
		std::vector<Eigen::VectorXd> waypoints() const;

		// --- builders

		/// The interpolant of f (which returns dim values) at the nodal times.
		static Polynomial fromFunction(const IntervalPartitionXd& partition, std::size_t nGL, std::size_t dim,
			const std::function<Eigen::VectorXd(double)>& f);
		static Polynomial constant(const IntervalPartitionXd& partition, std::size_t nGL, std::size_t dim,
			const Eigen::Ref<const Eigen::VectorXd>& value);
		static Polynomial random(const IntervalPartitionXd& partition, std::size_t nGL, std::size_t dim);
		static Polynomial random(std::size_t n, std::size_t nGL, std::size_t dim);
		/// Applies g to every nodal point of `in`, writing the values into `out` and the
		/// Jacobian blocks straight into the stored values of J, which must already hold the
		/// block-diagonal pattern (dim_in entries per row). Neither resizes out nor changes J's
		/// structure. The result of g is not consulted; false only when the sizes of in, out
		/// and J do not fit together.
		static LiftedFunction lift(PointFunction g);

		// --- comparisons and reductions

		/// Equal sizes, nodal arrays and lengths within tol in the relative L-infinity sense.
		bool isApproxPol(const Polynomial& other, double tol) const;
		bool isZero(double tol) const;
		bool hasNaN() const;
		double sum() const;
		/// Lazy element-wise difference of the nodal arrays (equal sizes expected).
		auto operator-(const Polynomial& other) const { return m_constView - other.m_constView; }
		auto operator-(const Polynomial& other) { return m_constView - other.m_constView; }

	private:
		static Eigen::Index index(std::size_t value) { return static_cast<Eigen::Index>(value); }
		void repointViews();
		Eigen::Ref<Eigen::VectorXd> block(std::size_t offset, std::size_t count);
		Eigen::Ref<const Eigen::VectorXd> block(std::size_t offset, std::size_t count) const;
		/// Interpolant (or its canonical derivative) of coordinate c on sub-interval i at xi.
		double evaluateCoordinate(std::size_t i, std::size_t c, double xi, bool derivative) const;

		std::vector<double> m_values;
		Eigen::Map<Eigen::VectorXd> m_view;
		Eigen::Map<const Eigen::VectorXd> m_constView;
		IntervalPartitionXd m_partition;
		std::shared_ptr<const Collocation::GLCollocationData> m_collocation;
		std::size_t m_dimension;
	};

	/// p re-sampled with m points per sub-interval on a copy of its partition: exact for
	/// m >= nGL, the interpolant of the re-sampled values otherwise.
	Polynomial projectOnPolynomialsOfOtherNglp(const Polynomial& p, std::size_t m);
}
