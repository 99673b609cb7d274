#pragma once
// Trajectories with values on a manifold (poses, for instance): a polynomial in local
// coordinates together with the value at every nodal point and the two maps between
// coordinates and values. Editing the nodal values marks the coordinates stale; the next
// evaluation rebuilds them through the chart. The scalar case is a plain `Polynomial` with
// scalar accessors.

#include "MotionPlanning/Polynomial.h"

#include <Eigen/Core>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace Vantorel::Robotics::MotionPlanning
{
	namespace Detail
	{
		template <typename T, typename = void>
		struct HasIdentity : std::false_type
		{
		};
		template <typename T>
		struct HasIdentity<T, std::void_t<decltype(T::Identity())>> : std::true_type
		{
		};

		/// The value a node starts from before its parametrisation writes it: the identity for
		/// transforms (whose default constructor leaves the rotation uninitialised), a
		/// value-initialised T otherwise. A node the parametrisation refuses keeps it.
		template <typename T>
		T initialNodeValue()
		{
			if constexpr (HasIdentity<T>::value)
			{
				return T::Identity();
			}
			else
			{
				return T();
			}
		}
	}

	/// A piecewise polynomial in dim local coordinates with values of type T: value(t) is the
	/// parametrisation of the interpolated coordinates at t. Holds the value of T at each of
	/// the K = n * nGL nodal points; non-const access to them (`point`, `begin`) sets the
	/// modified flag, and the next evaluation rewrites every node's coordinates through the
	/// chart before it interpolates. A value type without locks: even const evaluation writes
	/// the flag and the coordinates, so one object is used by one thread at a time.
	template <typename T>
	class MPolynomial
	{
	public:
		using JacobianView = std::optional<Eigen::Ref<Eigen::MatrixXd, 0, Eigen::OuterStride<>>>;
		using Parametrization = std::function<bool(Eigen::Ref<const Eigen::VectorXd>, T&, JacobianView)>;
		using Chart = std::function<bool(const T&, Eigen::Ref<Eigen::VectorXd>, JacobianView)>;
		using Values = std::vector<T, Eigen::aligned_allocator<T>>;
		using iterator = typename Values::iterator;
		using const_iterator = typename Values::const_iterator;

		/// The coordinate dimension of `random`: the size of the pose chart, whatever T.
		static constexpr std::size_t RandomCoordinateDimension = 6;

		/// Takes the coordinates; every nodal value is the parametrisation of its coordinates.
		MPolynomial(Polynomial&& coordinates, Parametrization parametrization, Chart chart)
			: m_coordinates(std::move(coordinates))
			, m_parametrization(std::move(parametrization))
			, m_chart(std::move(chart))
		{
			fillValues();
		}

		/// Zero coordinates on the partition; every nodal value is the parametrisation of zero.
		MPolynomial(const IntervalPartitionXd& partition, std::size_t nGL, int dim, Parametrization parametrization, Chart chart)
			: MPolynomial(Polynomial(partition, nGL, static_cast<std::size_t>(dim)), std::move(parametrization), std::move(chart))
		{
		}

		/// Zero coordinates on n pieces of length 2 on [0, 2n].
		MPolynomial(std::size_t n, std::size_t nGL, int dim, Parametrization parametrization, Chart chart)
			: MPolynomial(Polynomial(n, nGL, static_cast<std::size_t>(dim)), std::move(parametrization), std::move(chart))
		{
		}

		/// Copies carry the modified flag along. There are no moves: a move copies.
		MPolynomial(const MPolynomial& other) = default;

		MPolynomial& operator=(const MPolynomial& other)
		{
			m_modified = other.m_modified;
			m_coordinates = other.m_coordinates;
			if (this != &other)
			{
				m_values = other.m_values;
			}
			m_parametrization = other.m_parametrization;
			m_chart = other.m_chart;
			return *this;
		}

		virtual ~MPolynomial() = default;

		/// Random coordinates in [-1, 1] (`RandomCoordinateDimension` of them) with the given
		/// parametrisation and a chart that writes nothing and answers false: edits of the
		/// nodal values never reach the coordinates.
		static MPolynomial random(const IntervalPartitionXd& partition, std::size_t nGL, Parametrization parametrization)
		{
			return MPolynomial(Polynomial::random(partition, nGL, RandomCoordinateDimension), std::move(parametrization),
				[](const T&, Eigen::Ref<Eigen::VectorXd>, JacobianView) { return false; });
		}

		// --- evaluation

		/// The parametrisation of the coordinates interpolated at t, after rewriting the
		/// coordinates from the nodal values when they were modified (the chart's verdicts
		/// are not consulted). False, with out unchanged, for a time outside the partition;
		/// otherwise the parametrisation's verdict.
		virtual bool value(const double& t, T& out) const
		{
			synchronise();
			const std::size_t dim = m_coordinates.codomainDimension();
			if (dim <= StackCoordinates)
			{
				double buffer[StackCoordinates];
				Eigen::Map<Eigen::VectorXd> coordinates(buffer, static_cast<Eigen::Index>(dim));
				return evaluate(t, coordinates, out);
			}
			Eigen::VectorXd coordinates(static_cast<Eigen::Index>(dim));
			return evaluate(t, coordinates, out);
		}

		/// The same into a copy of the first nodal value; empty on failure or without nodes.
		std::optional<T> value(const double& t) const
		{
			if (m_values.empty())
			{
				return std::nullopt;
			}
			T result = m_values.front();
			if (!value(t, result))
			{
				return std::nullopt;
			}
			return result;
		}

		/// The number of coordinates.
		virtual std::size_t codomainDimension() const { return m_coordinates.codomainDimension(); }

		// --- nodal values

		/// Nodal value k, marking the coordinates stale; empty (flag untouched) for k >= K.
		std::optional<std::reference_wrapper<T>> point(std::size_t k)
		{
			if (k >= m_values.size())
			{
				return std::nullopt;
			}
			m_modified = true;
			return std::ref(m_values[k]);
		}

		std::optional<std::reference_wrapper<const T>> point(std::size_t k) const
		{
			if (k >= m_values.size())
			{
				return std::nullopt;
			}
			return std::cref(m_values[k]);
		}

		/// Marks the coordinates stale.
		iterator begin()
		{
			m_modified = true;
			return m_values.begin();
		}
		/// Does not mark the coordinates stale.
		iterator end() { return m_values.end(); }
		const_iterator begin() const { return m_values.cbegin(); }
		const_iterator end() const { return m_values.cend(); }
		const_iterator cbegin() const { return m_values.cbegin(); }
		const_iterator cend() const { return m_values.cend(); }

		/// The last nodal value, unchecked.
		const T& finalPoint() const { return m_values.back(); }

		// --- forwarded to the coordinates

		std::shared_ptr<const Collocation::GLCollocationData> collocationData() const { return m_coordinates.collocationData(); }
		Eigen::VectorXd domainBreakPoints() const { return m_coordinates.domainBreakPoints(); }
		Eigen::VectorXd domainPoints() const { return m_coordinates.domainPoints(); }
		const Interval& interval() const { return m_coordinates.interval(); }
		IntervalPartitionXd& intervalPartition() { return m_coordinates.intervalPartition(); }
		const IntervalPartitionXd& intervalPartition() const { return m_coordinates.intervalPartition(); }
		std::size_t numberOfGLPoints() const { return m_coordinates.numberOfGLPoints(); }
		std::size_t numberOfPoints() const { return m_coordinates.numberOfPoints(); }

	protected:
		/// Coordinates up to this count are interpolated on the stack.
		static constexpr std::size_t StackCoordinates = 16;

		/// Rewrites the coordinates of every node from its value when they are stale.
		void synchronise() const
		{
			if (m_modified)
			{
				auto node = m_coordinates.begin();
				for (const T& nodeValue : m_values)
				{
					m_chart(nodeValue, *node, std::nullopt);
					++node;
				}
			}
			m_modified = false;
		}

		template <typename Coordinates>
		bool evaluate(double t, Coordinates& coordinates, T& out) const
		{
			if (!m_coordinates.value(t, coordinates))
			{
				return false;
			}
			return m_parametrization(coordinates, out, std::nullopt);
		}

		void fillValues()
		{
			m_values.clear();
			m_values.reserve(m_coordinates.numberOfPoints());
			for (auto node = m_coordinates.cbegin(); node != m_coordinates.cend(); ++node)
			{
				T nodeValue = Detail::initialNodeValue<T>();
				m_parametrization(*node, nodeValue, std::nullopt);
				m_values.push_back(nodeValue);
			}
			m_modified = false;
		}

		mutable bool m_modified = false;
		mutable Polynomial m_coordinates;
		Values m_values;
		Parametrization m_parametrization;
		Chart m_chart;
	};

	/// A scalar piecewise polynomial (dimension 1) with scalar accessors: nodal point k is
	/// the k-th value. Everything of `Polynomial` applies; the accessors below hide the
	/// vector-valued ones of the same names and report failures through them.
	template <>
	class MPolynomial<double> : public Polynomial
	{
	public:
		MPolynomial(const IntervalPartitionXd& partition, std::size_t nGL);
		MPolynomial(std::size_t n, std::size_t nGL);
		MPolynomial(const MPolynomial& other) = default;
		MPolynomial(MPolynomial&& other) noexcept = default;
		/// Both assignments copy.
		MPolynomial& operator=(const MPolynomial& other);
		MPolynomial& operator=(MPolynomial&& other);
		~MPolynomial() = default;

		/// values[k]; empty (with the `Polynomial::point` log line) for k >= size.
		std::optional<std::reference_wrapper<double>> point(std::size_t k);
		std::optional<std::reference_wrapper<const double>> point(std::size_t k) const;
		/// Node j of sub-interval i, by value.
		std::optional<double> pointInInterval(std::size_t j, std::size_t i) const;
		std::optional<double> leftJunctionPoint(std::size_t i) const;
		std::optional<double> rightJunctionPoint(std::size_t i) const;

		/// The first and last values, unchecked.
		double& initialPoint();
		const double& initialPoint() const;
		double& finalPoint();
		const double& finalPoint() const;

		/// The nodal array as a flat sequence of doubles.
		double* begin();
		double* end();
		const double* begin() const;
		const double* end() const;
		const double* cbegin() const;
		const double* cend() const;
	};
}
