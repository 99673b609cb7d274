#pragma once
// How a value of each type crosses a function's interface without being copied: the const
// view a function reads it through and the mutable view it writes it through.
//
// The rule: a vector is viewed through an Eigen `Ref`; a `std::vector<Eigen::VectorXd>`
// through a vector with one `Ref` per entry; a tuple through the tuple of its elements' views;
// every other type through a reference, held as a `std::reference_wrapper`. A view is its own
// view, so viewing twice never wraps again.
//
// Eigen views are shallow: copying one copies its pointer. They must never be assigned to one
// another (assignment copies the coefficients), so code that keeps them in an `optional` or a
// `variant` re-seats them with `emplace`.

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <functional>
#include <tuple>
#include <type_traits>
#include <vector>

namespace Vantorel::Robotics::MotionPlanning
{
	class Polynomial;
	class IntervalPartitionXd;
	template <typename T>
	class MPolynomial;
	namespace SE3
	{
		class PolynomialSE3;
	}
}

namespace Vantorel::Robotics::MotionPlanning::Optimization
{
	class Any;

	/// A pair of poses: the domain of a pose error between two poses.
	using PosePair = std::tuple<Eigen::Isometry3d, Eigen::Isometry3d>;
	/// A time partition with the free waypoints of a trajectory.
	using PartitionAndWaypoints = std::tuple<IntervalPartitionXd, std::vector<Eigen::VectorXd>>;

	/// `constView(x)` and `mutableView(x)` make the views of a value; `constArgument(view)`
	/// and `mutableArgument(view)` give what a typed operation receives: the object itself
	/// for a reference view, the view otherwise. `isReferenceView` tells which.
	template <typename T, typename = void>
	struct ValueTraits
	{
		using ConstView = std::reference_wrapper<const T>;
		using MutableView = std::reference_wrapper<T>;
		static constexpr bool isReferenceView = true;

		static ConstView constView(const T& x) { return std::cref(x); }
		static MutableView mutableView(T& x) { return std::ref(x); }
		static const T& constArgument(const ConstView& view) { return view.get(); }
		static T& mutableArgument(const MutableView& view) { return view.get(); }
	};

	namespace Detail
	{
		/// Views other than reference wrappers: held as copies, handed to a typed operation
		/// as they are.
		template <typename View>
		struct PlainViewTraits
		{
			using ConstView = View;
			using MutableView = View;
			static constexpr bool isReferenceView = false;

			static ConstView constView(const View& x) { return x; }
			static MutableView mutableView(const View& x) { return x; }
			static const View& constArgument(const View& view) { return view; }
			static View& mutableArgument(View& view) { return view; }
		};
	}

	template <>
	struct ValueTraits<Eigen::VectorXd>
	{
		using ConstView = Eigen::Ref<const Eigen::VectorXd>;
		using MutableView = Eigen::Ref<Eigen::VectorXd>;
		static constexpr bool isReferenceView = false;

		static ConstView constView(const Eigen::VectorXd& x) { return ConstView(x); }
		static MutableView mutableView(Eigen::VectorXd& x) { return MutableView(x); }
		static const ConstView& constArgument(const ConstView& view) { return view; }
		static MutableView& mutableArgument(MutableView& view) { return view; }
	};

	/// A reference wrapper is already a view.
	template <typename T>
	struct ValueTraits<std::reference_wrapper<T>> : Detail::PlainViewTraits<std::reference_wrapper<T>>
	{
	};

	/// So is an Eigen `Ref` (of a vector, const or not).
	template <typename T, int Options, typename Stride>
	struct ValueTraits<Eigen::Ref<T, Options, Stride>> : Detail::PlainViewTraits<Eigen::Ref<T, Options, Stride>>
	{
	};

	/// So is a vector of `Ref`s.
	template <typename T, int Options, typename Stride>
	struct ValueTraits<std::vector<Eigen::Ref<T, Options, Stride>>> : Detail::PlainViewTraits<std::vector<Eigen::Ref<T, Options, Stride>>>
	{
	};

	/// A list of vectors: one view per entry, made afresh (this allocates the list).
	template <>
	struct ValueTraits<std::vector<Eigen::VectorXd>>
	{
		using ConstView = std::vector<Eigen::Ref<const Eigen::VectorXd>>;
		using MutableView = std::vector<Eigen::Ref<Eigen::VectorXd>>;
		static constexpr bool isReferenceView = false;

		static ConstView constView(const std::vector<Eigen::VectorXd>& x)
		{
			ConstView views;
			views.reserve(x.size());
			for (const Eigen::VectorXd& entry : x)
				views.emplace_back(entry);
			return views;
		}
		static MutableView mutableView(std::vector<Eigen::VectorXd>& x)
		{
			MutableView views;
			views.reserve(x.size());
			for (Eigen::VectorXd& entry : x)
				views.emplace_back(entry);
			return views;
		}
		static const ConstView& constArgument(const ConstView& view) { return view; }
		static MutableView& mutableArgument(MutableView& view) { return view; }
	};

	/// A tuple: the tuple of its elements' views. A tuple made only of views is its own view.
	template <typename... Ts>
	struct ValueTraits<std::tuple<Ts...>>
	{
		using ConstView = std::tuple<typename ValueTraits<Ts>::ConstView...>;
		using MutableView = std::tuple<typename ValueTraits<Ts>::MutableView...>;
		static constexpr bool isReferenceView = false;

		static ConstView constView(const std::tuple<Ts...>& x)
		{
			return std::apply([](const Ts&... element) { return ConstView(ValueTraits<Ts>::constView(element)...); }, x);
		}
		static MutableView mutableView(std::tuple<Ts...>& x)
		{
			return std::apply([](Ts&... element) { return MutableView(ValueTraits<Ts>::mutableView(element)...); }, x);
		}
		static const ConstView& constArgument(const ConstView& view) { return view; }
		static MutableView& mutableArgument(MutableView& view) { return view; }
	};

	template <typename T>
	using ConstViewOf = typename ValueTraits<T>::ConstView;
	template <typename T>
	using MutableViewOf = typename ValueTraits<T>::MutableView;

	/// What a typed operation receives for a domain value: `const T&` for a reference view,
	/// `const View&` otherwise.
	template <typename T>
	using ConstArgumentOf = std::conditional_t<ValueTraits<T>::isReferenceView, const T&, const ConstViewOf<T>&>;
	/// What a typed operation receives for a codomain value: `T&` or `View&`.
	template <typename T>
	using MutableArgumentOf = std::conditional_t<ValueTraits<T>::isReferenceView, T&, MutableViewOf<T>&>;
	/// How a public typed entry point takes a codomain value: `T&`, or the view by value.
	template <typename T>
	using MutableParameterOf = std::conditional_t<ValueTraits<T>::isReferenceView, T&, MutableViewOf<T>>;

	// The table of views that the functions rely on.
	static_assert(std::is_same_v<ConstViewOf<Eigen::VectorXd>, Eigen::Ref<const Eigen::VectorXd>>);
	static_assert(std::is_same_v<MutableViewOf<Eigen::VectorXd>, Eigen::Ref<Eigen::VectorXd>>);
	static_assert(std::is_same_v<ConstViewOf<double>, std::reference_wrapper<const double>>);
	static_assert(std::is_same_v<MutableViewOf<double>, std::reference_wrapper<double>>);
	static_assert(std::is_same_v<ConstViewOf<Eigen::Isometry3d>, std::reference_wrapper<const Eigen::Isometry3d>>);
	static_assert(std::is_same_v<MutableViewOf<Eigen::Isometry3d>, std::reference_wrapper<Eigen::Isometry3d>>);
	static_assert(std::is_same_v<ConstViewOf<Polynomial>, std::reference_wrapper<const Polynomial>>);
	static_assert(std::is_same_v<MutableViewOf<Polynomial>, std::reference_wrapper<Polynomial>>);
	static_assert(std::is_same_v<ConstViewOf<MPolynomial<double>>, std::reference_wrapper<const MPolynomial<double>>>);
	static_assert(std::is_same_v<MutableViewOf<MPolynomial<double>>, std::reference_wrapper<MPolynomial<double>>>);
	static_assert(std::is_same_v<ConstViewOf<IntervalPartitionXd>, std::reference_wrapper<const IntervalPartitionXd>>);
	static_assert(std::is_same_v<MutableViewOf<IntervalPartitionXd>, std::reference_wrapper<IntervalPartitionXd>>);
	static_assert(std::is_same_v<ConstViewOf<SE3::PolynomialSE3>, std::reference_wrapper<const SE3::PolynomialSE3>>);
	static_assert(std::is_same_v<MutableViewOf<SE3::PolynomialSE3>, std::reference_wrapper<SE3::PolynomialSE3>>);
	static_assert(std::is_same_v<ConstViewOf<PosePair>,
		std::tuple<std::reference_wrapper<const Eigen::Isometry3d>, std::reference_wrapper<const Eigen::Isometry3d>>>);
	static_assert(std::is_same_v<ConstViewOf<PartitionAndWaypoints>,
		std::tuple<std::reference_wrapper<const IntervalPartitionXd>, std::vector<Eigen::Ref<const Eigen::VectorXd>>>>);
	static_assert(std::is_same_v<MutableViewOf<PartitionAndWaypoints>,
		std::tuple<std::reference_wrapper<IntervalPartitionXd>, std::vector<Eigen::Ref<Eigen::VectorXd>>>>);
	static_assert(std::is_same_v<ConstViewOf<Any>, std::reference_wrapper<const Any>>);
	static_assert(std::is_same_v<MutableViewOf<Any>, std::reference_wrapper<Any>>);
	// Views are their own views.
	static_assert(std::is_same_v<ConstViewOf<ConstViewOf<Eigen::VectorXd>>, ConstViewOf<Eigen::VectorXd>>);
	static_assert(std::is_same_v<ConstViewOf<ConstViewOf<PosePair>>, ConstViewOf<PosePair>>);
	static_assert(std::is_same_v<ConstViewOf<ConstViewOf<PartitionAndWaypoints>>, ConstViewOf<PartitionAndWaypoints>>);
	static_assert(std::is_same_v<MutableViewOf<MutableViewOf<PartitionAndWaypoints>>, MutableViewOf<PartitionAndWaypoints>>);
	// The typed operations' argument forms.
	static_assert(std::is_same_v<ConstArgumentOf<Eigen::VectorXd>, const Eigen::Ref<const Eigen::VectorXd>&>);
	static_assert(std::is_same_v<MutableArgumentOf<Eigen::VectorXd>, Eigen::Ref<Eigen::VectorXd>&>);
	static_assert(std::is_same_v<MutableParameterOf<Eigen::VectorXd>, Eigen::Ref<Eigen::VectorXd>>);
	static_assert(std::is_same_v<ConstArgumentOf<Polynomial>, const Polynomial&>);
	static_assert(std::is_same_v<MutableArgumentOf<double>, double&>);
	static_assert(std::is_same_v<ConstArgumentOf<PosePair>, const ConstViewOf<PosePair>&>);
}
