#pragma once
// Type-erased values for the untyped interface of the differentiable functions: `Any` owns a
// value, `AnyConstRef` views one for reading (a function's argument), `AnyRef` views one for
// writing (a function's result). Each carries a tag, the hash and name of the type the value
// stands for; two values are of one type exactly when their hashes are equal. The tag says
// what the value is, the holder says how it is held (by value, by shared pointer or as a
// view, see FunctionValueTraits.h).
//
// Builders: `makeAny`, `makeAnyConstRef`, `makeAnyRef`. Casts back to typed views: `anyCast`,
// `anyConstRefCast`, `anyRefCast`; each returns an empty optional when the tag is not the
// requested type, and throws `std::bad_any_cast` when the tag is accepted but the holder holds
// something else (a hand-made or colliding tag), the only exception these classes throw.
//
// Views own nothing: the viewed object must outlive the holder and every typed view obtained
// from it. A holder is used by one thread at a time (the vector cast of a viewed `double`
// writes the holder's cache); an `Any` may be read by several threads when none writes it.

#include "MotionPlanning/Optimization/FunctionValueTraits.h"

#include <Eigen/Core>

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace Vantorel::Robotics::MotionPlanning::Optimization
{
	/// The tag hash of T, computed afresh on every call.
	template <typename T>
	std::uint64_t typeHash()
	{
		return static_cast<std::uint64_t>(typeid(T).hash_code());
	}

	namespace Detail
	{
		struct AnyAccess;

		template <typename T>
		struct IsView : std::bool_constant<!ValueTraits<T>::isReferenceView && std::is_same_v<ConstViewOf<T>, T>>
		{
		};
		template <typename T>
		struct IsView<std::reference_wrapper<T>> : std::true_type
		{
		};
	}

	/// An owning holder of one value of any type, or of a shared pointer to it.
	class Any
	{
	public:
		/// Holds nothing: hash 0, empty name, no shared pointer.
		Any() = default;
		/// Deep copy of a held value; a held shared pointer is shared by both.
		Any(const Any& other) = default;
		Any(Any&& other) noexcept
			: m_holder(std::move(other.m_holder))
			, m_typeHash(other.m_typeHash)
			, m_typeName(std::move(other.m_typeName))
			, m_hasSharedPointer(other.m_hasSharedPointer)
		{
		}
		Any& operator=(const Any& other) = default;
		Any& operator=(Any&& other) noexcept
		{
			m_holder = std::move(other.m_holder);
			m_typeHash = other.m_typeHash;
			m_typeName = std::move(other.m_typeName);
			m_hasSharedPointer = other.m_hasSharedPointer;
			return *this;
		}
		~Any() = default;

		bool has_value() const { return m_holder.has_value(); }
		bool hasSharedPointer() const { return m_hasSharedPointer; }
		const std::uint64_t& type_hash() const { return m_typeHash; }
		const std::string& type_name() const { return m_typeName; }

	private:
		friend struct Detail::AnyAccess;

		std::any m_holder;
		std::uint64_t m_typeHash = 0;
		std::string m_typeName;
		bool m_hasSharedPointer = false;
	};

	/// A read-only view of a value. Made only by `makeAnyConstRef`; copies view the same value.
	class AnyConstRef
	{
	public:
		AnyConstRef(const AnyConstRef& other) = default;
		AnyConstRef(AnyConstRef&& other) = default;
		AnyConstRef& operator=(const AnyConstRef&) = delete;
		AnyConstRef& operator=(AnyConstRef&&) = delete;
		~AnyConstRef() = default;

		const std::uint64_t& type_hash() const { return m_typeHash; }
		const std::string& type_name() const { return m_typeName; }

	private:
		friend struct Detail::AnyAccess;
		AnyConstRef(std::any holder, std::uint64_t typeHash, std::string typeName)
			: m_holder(std::move(holder)), m_typeHash(typeHash), m_typeName(std::move(typeName))
		{
		}

		std::any m_holder;
		std::uint64_t m_typeHash;
		std::string m_typeName;
		/// A viewed `double` seen as a vector of length 1; filled by the vector cast.
		std::optional<Eigen::Map<const Eigen::VectorXd>> m_scalarAsVector;
	};

	/// A writable view of a value. Made only by `makeAnyRef`; copies view the same value.
	class AnyRef
	{
	public:
		AnyRef(const AnyRef& other) = default;
		AnyRef(AnyRef&& other) = default;
		AnyRef& operator=(const AnyRef&) = delete;
		AnyRef& operator=(AnyRef&&) = delete;
		~AnyRef() = default;

		const std::uint64_t& type_hash() const { return m_typeHash; }
		const std::string& type_name() const { return m_typeName; }

	private:
		friend struct Detail::AnyAccess;
		AnyRef(std::any holder, std::uint64_t typeHash, std::string typeName)
			: m_holder(std::move(holder)), m_typeHash(typeHash), m_typeName(std::move(typeName))
		{
		}

		std::any m_holder;
		std::uint64_t m_typeHash;
		std::string m_typeName;
		/// A viewed `double` seen as a vector of length 1; filled by the vector cast.
		std::optional<Eigen::Map<Eigen::VectorXd>> m_scalarAsVector;
	};

	namespace Detail
	{
		/// The builders' and casts' access to the holders.
		struct AnyAccess
		{
			template <typename T>
			static Any makeOwning(std::any holder, bool sharedPointer)
			{
				Any result;
				result.m_holder = std::move(holder);
				result.m_typeHash = typeHash<T>();
				result.m_typeName = typeid(T).name();
				result.m_hasSharedPointer = sharedPointer;
				return result;
			}
			template <typename Tag, typename View>
			static AnyConstRef makeConst(View&& view)
			{
				return AnyConstRef(std::any(std::forward<View>(view)), typeHash<Tag>(), typeid(Tag).name());
			}
			template <typename Tag, typename View>
			static AnyRef makeMutable(View&& view)
			{
				return AnyRef(std::any(std::forward<View>(view)), typeHash<Tag>(), typeid(Tag).name());
			}
			static const std::any& holder(const Any& a) { return a.m_holder; }
			static std::any& holder(Any& a) { return a.m_holder; }
			static const std::any& holder(const AnyConstRef& r) { return r.m_holder; }
			static const std::any& holder(const AnyRef& r) { return r.m_holder; }
			static std::optional<Eigen::Map<const Eigen::VectorXd>>& cache(AnyConstRef& r) { return r.m_scalarAsVector; }
			static std::optional<Eigen::Map<Eigen::VectorXd>>& cache(AnyRef& r) { return r.m_scalarAsVector; }
		};

		/// The held T of an `Any` tagged T, by value or through its shared pointer; null for
		/// another tag or an empty shared pointer. Throws `std::bad_any_cast` when the holder
		/// contradicts the tag.
		template <typename T>
		T* heldValue(const Any& a)
		{
			if (a.type_hash() != typeHash<T>())
				return nullptr;
			const std::any& holder = AnyAccess::holder(a);
			if (!a.hasSharedPointer())
			{
				const T* value = std::any_cast<T>(&holder);
				if (value == nullptr)
					throw std::bad_any_cast();
				// Constness is restored by the callers: only the non-const cast hands out a
				// mutable view.
				return const_cast<T*>(value);
			}
			const std::shared_ptr<T>* pointer = std::any_cast<std::shared_ptr<T>>(&holder);
			if (pointer == nullptr)
				throw std::bad_any_cast();
			return pointer->get();
		}

		/// The `Any` a view of an `Any` refers to; throws `std::bad_any_cast` when the holder
		/// holds something else.
		const Any& viewedAny(const AnyConstRef& r);
		Any& viewedAny(const AnyRef& r);
	}

	// --- builders

	/// An `Any` holding a copy of the value (moved in from an rvalue), tagged with its type.
	template <typename T>
	Any makeAny(T&& value)
	{
		using Value = std::decay_t<T>;
		return Detail::AnyAccess::makeOwning<Value>(std::any(std::in_place_type<Value>, std::forward<T>(value)), false);
	}

	/// An `Any` sharing the pointee, tagged with the pointee's type.
	template <typename T>
	Any makeAnyShared(std::shared_ptr<T> pointer)
	{
		return Detail::AnyAccess::makeOwning<T>(std::any(std::move(pointer)), true);
	}

	/// A read-only view of x, tagged with x's own type: a vector is held as a `Ref`, a list of
	/// vectors as a list of `Ref`s, a tuple as the tuple of its elements' views, anything that
	/// is a view already as a copy of itself, every other value as a reference wrapper.
	template <typename T>
	AnyConstRef makeAnyConstRef(const T& x)
	{
		return Detail::AnyAccess::makeConst<T>(ValueTraits<T>::constView(x));
	}

	/// A writable view of x by the same rule, tagged with x's own type. Temporaries are
	/// accepted only when they are views themselves (a `Ref` made for the call).
	template <typename T>
	AnyRef makeAnyRef(T&& x)
	{
		using Value = std::remove_cv_t<std::remove_reference_t<T>>;
		static_assert(std::is_lvalue_reference_v<T> || Detail::IsView<Value>::value,
			"makeAnyRef views its argument: pass an object that outlives the view, or a view");
		static_assert(!std::is_const_v<std::remove_reference_t<T>> || Detail::IsView<Value>::value,
			"makeAnyRef needs a writable object");
		// Only a view can arrive here as const or as a temporary (asserted above), and making a
		// view of a view copies it: the const_cast never leads to a write through a const object.
		Value& object = const_cast<Value&>(static_cast<const Value&>(x));
		return Detail::AnyAccess::makeMutable<Value>(ValueTraits<Value>::mutableView(object));
	}

	// --- casts

	/// A writable view of the T held in a (by value or through a shared pointer); empty when a
	/// is not tagged T or holds an empty shared pointer.
	template <typename T>
	std::optional<MutableViewOf<T>> anyCast(Any& a)
	{
		T* value = Detail::heldValue<T>(a);
		if (value == nullptr)
			return std::nullopt;
		return std::optional<MutableViewOf<T>>(std::in_place, ValueTraits<T>::mutableView(*value));
	}

	/// A read-only view of the T held in a.
	template <typename T>
	std::optional<ConstViewOf<T>> anyCast(const Any& a)
	{
		const T* value = Detail::heldValue<T>(a);
		if (value == nullptr)
			return std::nullopt;
		return std::optional<ConstViewOf<T>>(std::in_place, ValueTraits<T>::constView(*value));
	}

	/// A read-only view of the T that r views, in this order: r tagged T or with T's view type
	/// holds that view; r tagged `Any` views an `Any` tagged T; for T = `Eigen::VectorXd`, r
	/// tagged `double` is read as a vector of length 1 (a view kept in r's cache). Otherwise
	/// empty.
	template <typename T>
	std::optional<ConstViewOf<T>> anyConstRefCast(AnyConstRef& r)
	{
		using View = ConstViewOf<T>;
		const std::uint64_t hash = r.type_hash();
		const std::any& holder = Detail::AnyAccess::holder(r);
		if (hash == typeHash<T>() || hash == typeHash<View>())
		{
			const View* view = std::any_cast<View>(&holder);
			if (view == nullptr)
				throw std::bad_any_cast();
			return std::optional<View>(std::in_place, *view);
		}
		if constexpr (!std::is_same_v<T, Any>)
		{
			if (hash == typeHash<Any>())
			{
				const Any& viewed = Detail::viewedAny(r);
				if (viewed.type_hash() == typeHash<T>())
					return anyCast<T>(viewed);
			}
		}
		if constexpr (std::is_same_v<T, Eigen::VectorXd>)
		{
			if (hash == typeHash<double>())
			{
				const auto* scalar = std::any_cast<std::reference_wrapper<const double>>(&holder);
				if (scalar == nullptr)
					throw std::bad_any_cast();
				auto& cache = Detail::AnyAccess::cache(r);
				cache.emplace(&scalar->get(), 1);
				return std::optional<View>(std::in_place, *cache);
			}
		}
		return std::nullopt;
	}

	/// A writable view of the T that r views, by the same four steps with writable views.
	template <typename T>
	std::optional<MutableViewOf<T>> anyRefCast(AnyRef& r)
	{
		using View = MutableViewOf<T>;
		const std::uint64_t hash = r.type_hash();
		const std::any& holder = Detail::AnyAccess::holder(r);
		if (hash == typeHash<T>() || hash == typeHash<View>())
		{
			const View* view = std::any_cast<View>(&holder);
			if (view == nullptr)
				throw std::bad_any_cast();
			return std::optional<View>(std::in_place, *view);
		}
		if constexpr (!std::is_same_v<T, Any>)
		{
			if (hash == typeHash<Any>())
			{
				Any& viewed = Detail::viewedAny(r);
				if (viewed.type_hash() == typeHash<T>())
					return anyCast<T>(viewed);
			}
		}
		if constexpr (std::is_same_v<T, Eigen::VectorXd>)
		{
			if (hash == typeHash<double>())
			{
				const auto* scalar = std::any_cast<std::reference_wrapper<double>>(&holder);
				if (scalar == nullptr)
					throw std::bad_any_cast();
				auto& cache = Detail::AnyAccess::cache(r);
				cache.emplace(&scalar->get(), 1);
				return std::optional<View>(std::in_place, *cache);
			}
		}
		return std::nullopt;
	}

	/// Logs (level 3, empty category) why an argument was refused: the expected and the actual
	/// type name and hash, and, for a view of an `Any`, the type the `Any` holds. `slot` is
	/// "domain" or "codomain".
	void logIncorrectValue(const char* slot, const std::type_info& expected, const AnyConstRef& actual);
	void logIncorrectValue(const char* slot, const std::type_info& expected, const AnyRef& actual);
}
