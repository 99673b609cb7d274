#pragma once
// A value or an error. Callers test `hasValue()` (or the bool conversion) before reading;
// reading the value of a failure throws `bad_expected_access<E>`.

#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

namespace Vantorel::Utils
{
	/// Wraps an error so that it can be told apart from a value when building an Expected.
	template <typename E>
	class Unexpected
	{
	public:
		explicit Unexpected(const E& e) : m_error(e) {}
		explicit Unexpected(E&& e) : m_error(std::move(e)) {}
		const E& value() const& { return m_error; }
		E& value() & { return m_error; }
		E&& value() && { return std::move(m_error); }

	private:
		E m_error;
	};

	template <typename E>
	Unexpected<std::decay_t<E>> makeUnexpected(E&& e)
	{
		return Unexpected<std::decay_t<E>>(std::forward<E>(e));
	}

	/// Thrown when the value of a failed Expected is read; carries a copy of the error.
	template <typename E>
	class bad_expected_access : public std::exception
	{
	public:
		explicit bad_expected_access(E e) : m_error(std::move(e)) {}
		const char* what() const noexcept override { return "Bad Expected access"; }
		const E& error() const { return m_error; }

	private:
		E m_error;
	};

	template <typename T, typename E>
	class Expected
	{
	public:
		using value_type = T;
		using error_type = E;

		template <typename U = T, typename = std::enable_if_t<std::is_default_constructible_v<U>>>
		Expected() : m_data(std::in_place_index<0>)
		{
		}
		Expected(const T& value) : m_data(std::in_place_index<0>, value) {}
		Expected(T&& value) : m_data(std::in_place_index<0>, std::move(value)) {}
		template <typename G>
		Expected(const Unexpected<G>& u) : m_data(std::in_place_index<1>, u.value())
		{
		}
		template <typename G>
		Expected(Unexpected<G>&& u) : m_data(std::in_place_index<1>, std::move(u).value())
		{
		}

		bool hasValue() const { return m_data.index() == 0; }
		bool has_value() const { return hasValue(); }
		explicit operator bool() const { return hasValue(); }

		T& value() &
		{
			throwIfError();
			return std::get<0>(m_data);
		}
		const T& value() const&
		{
			throwIfError();
			return std::get<0>(m_data);
		}
		T&& value() &&
		{
			throwIfError();
			return std::get<0>(std::move(m_data));
		}
		template <typename U>
		T valueOr(U&& fallback) const&
		{
			return hasValue() ? std::get<0>(m_data) : static_cast<T>(std::forward<U>(fallback));
		}

		T& operator*() & { return value(); }
		const T& operator*() const& { return value(); }
		T* operator->() { return &value(); }
		const T* operator->() const { return &value(); }

		/// The error; only valid when hasValue() is false.
		E& error() & { return std::get<1>(m_data); }
		const E& error() const& { return std::get<1>(m_data); }
		E&& error() && { return std::get<1>(std::move(m_data)); }

	private:
		void throwIfError() const
		{
			if (!hasValue())
				throw bad_expected_access<E>(std::get<1>(m_data));
		}

		std::variant<T, E> m_data;
	};
}
