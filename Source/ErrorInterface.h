#pragma once
// The error side of every failable result: `Expected<T, ErrorFrontEnd>`.
// An ErrorFrontEnd owns exactly one error; ErrorComposition joins several with `|`.
// Errors are plain values: every copy is a deep clone. Not shared between threads.

#include <Core/Expected.h>
#include <Core/NotCopyable.h>

#include <memory>
#include <string>
#include <vector>

namespace Vantorel::Robotics
{
	class ErrorComposition;
	class ErrorFrontEnd;

	/// An error: a family (domain), a code within it (id) and a message for the user.
	class ErrorInterface
	{
	public:
		ErrorInterface() = default;
		ErrorInterface(const ErrorInterface&) = default;
		ErrorInterface& operator=(const ErrorInterface&) = default;
		virtual ~ErrorInterface() = default;

		/// Runs once when an ErrorFrontEnd takes ownership of a newly made error.
		virtual void handle() {}
		virtual std::string domain() const = 0;
		virtual int id() const = 0;
		virtual std::string message() const = 0;
		/// Joins this error with another into a flat composition, this one first.
		virtual ErrorComposition operator|(const ErrorInterface& other) const;

		std::unique_ptr<ErrorInterface> clone() const& { return std::unique_ptr<ErrorInterface>(cloneImpl()); }

		/// Errors are equal when their ids and domains are; messages are not compared.
		bool operator==(const ErrorInterface& other) const;
		bool operator==(const ErrorFrontEnd& other) const;

	private:
		template <typename E, typename Base>
		friend class ErrorInheritanceHelper;
		friend class ErrorFrontEnd;
		friend class ErrorComposition;
		virtual ErrorInterface* cloneImpl() const = 0;
	};

	/// Gives a concrete error E its clone support; the direct base of every concrete error.
	template <typename E, typename Base = ErrorInterface>
	class ErrorInheritanceHelper : public Base
	{
	public:
		ErrorInheritanceHelper() = default;
		ErrorInheritanceHelper(const ErrorInheritanceHelper&) = default;
		explicit ErrorInheritanceHelper(const ErrorInterface&) {}
		ErrorInheritanceHelper& operator=(const ErrorInheritanceHelper&) = default;
		virtual ~ErrorInheritanceHelper() = default;

		std::unique_ptr<E> clone() const& { return std::unique_ptr<E>(static_cast<E*>(cloneImpl())); }

	private:
		ErrorInterface* cloneImpl() const override { return new E(static_cast<const E&>(*this)); }
	};

	/// A flat list of errors joined by `|`; answers domain, id and message of the last one.
	/// Never empty: it is built from one error and only grows.
	class ErrorComposition : public ErrorInheritanceHelper<ErrorComposition>, public Utils::NotCopyable
	{
	public:
		explicit ErrorComposition(const ErrorInterface& error);
		explicit ErrorComposition(const ErrorComposition& other);
		ErrorComposition(ErrorComposition&& other) noexcept : m_errors(std::move(other.m_errors)) {}

		std::string domain() const override;
		int id() const override;
		std::string message() const override;
		ErrorComposition operator|(const ErrorInterface& other) const override;

		std::vector<std::string> domains() const;
		std::vector<int> ids() const;
		std::vector<std::string> messages() const;
		const std::vector<std::unique_ptr<ErrorInterface>>& errors() const { return m_errors; }

	private:
		std::vector<std::unique_ptr<ErrorInterface>> m_errors;
	};

	/// A value that owns one error. Empty only after being moved from; such an object may
	/// only be destroyed or assigned to.
	class ErrorFrontEnd
	{
	public:
		/// Takes ownership and runs the error's handle() hook (which may log).
		explicit ErrorFrontEnd(std::unique_ptr<ErrorInterface> error);
		ErrorFrontEnd(const ErrorFrontEnd& other);
		ErrorFrontEnd(ErrorFrontEnd&& other) noexcept = default;
		ErrorFrontEnd& operator=(const ErrorFrontEnd& other);
		ErrorFrontEnd& operator=(ErrorFrontEnd&& other) noexcept;
		~ErrorFrontEnd() = default;

		std::string domain() const;
		int id() const;
		std::string message() const;
		/// One entry per joined error for a composition, else one entry.
		std::vector<std::string> domains() const;
		std::vector<int> ids() const;
		std::vector<std::string> messages() const;

		ErrorFrontEnd operator|(const ErrorInterface& other) const;
		bool operator==(const ErrorFrontEnd& other) const;
		bool operator==(const ErrorInterface& other) const;

		const ErrorInterface& error() const { return *m_error; }

	private:
		std::unique_ptr<ErrorInterface> m_error;
	};

	/// Wraps a concrete error into the failure of an Expected: clone, front end, unexpected.
	template <typename E>
	Utils::Unexpected<ErrorFrontEnd> makeError(const E& error)
	{
		return Utils::Unexpected<ErrorFrontEnd>(ErrorFrontEnd(std::unique_ptr<ErrorInterface>(error.clone())));
	}
}
