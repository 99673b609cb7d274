/*
 * Joins, copies and compares errors, and lets a front end answer for the one error it owns.
 * Joining clones both operands into a new list, so neither operand changes and the result shares
 * nothing with them. The front end forwards each query to its error and looks for a composition at
 * run time when a list is asked for. The handle() hook runs only when a front end is built from a
 * pointer, so copying or moving a front end does not repeat its effects.
 */
#include "ErrorInterface.h"

namespace Vantorel::Robotics
{
	ErrorComposition ErrorInterface::operator|(const ErrorInterface& other) const
	{
		ErrorComposition composition(*this);
		return composition | other;
	}

	bool ErrorInterface::operator==(const ErrorInterface& other) const
	{
		// Ids first: the domain strings are only built when the ids match.
		return id() == other.id() && domain() == other.domain();
	}

	bool ErrorInterface::operator==(const ErrorFrontEnd& other) const { return *this == other.error(); }

	ErrorComposition::ErrorComposition(const ErrorInterface& error) { m_errors.push_back(error.clone()); }

	ErrorComposition::ErrorComposition(const ErrorComposition& other)
		: ErrorInheritanceHelper<ErrorComposition>(), Utils::NotCopyable()
	{
		m_errors.reserve(other.m_errors.size());
		for (const auto& e : other.m_errors)
			m_errors.push_back(e->clone());
	}

	// The last joined error speaks for the whole list, so A | B has B's domain, id and message and
	// compares equal to a plain B. back() needs a non-empty list, which a moved-from composition
	// no longer has.
	std::string ErrorComposition::domain() const { return m_errors.back()->domain(); }
	int ErrorComposition::id() const { return m_errors.back()->id(); }
	std::string ErrorComposition::message() const { return m_errors.back()->message(); }

	ErrorComposition ErrorComposition::operator|(const ErrorInterface& other) const
	{
		ErrorComposition result(*this);
		// Splicing in the entries of another composition keeps the list flat: (A | B) | (C | D)
		// holds A, B, C, D instead of a nested third entry. Joining a composition with itself
		// works because the loop reads the original while only the copy grows.
		if (auto* composition = dynamic_cast<const ErrorComposition*>(&other))
		{
			for (const auto& e : composition->m_errors)
				result.m_errors.push_back(e->clone());
		}
		else
			result.m_errors.push_back(other.clone());
		return result;
	}

	std::vector<std::string> ErrorComposition::domains() const
	{
		std::vector<std::string> out;
		for (const auto& e : m_errors)
			out.push_back(e->domain());
		return out;
	}

	std::vector<int> ErrorComposition::ids() const
	{
		std::vector<int> out;
		for (const auto& e : m_errors)
			out.push_back(e->id());
		return out;
	}

	std::vector<std::string> ErrorComposition::messages() const
	{
		std::vector<std::string> out;
		for (const auto& e : m_errors)
			out.push_back(e->message());
		return out;
	}

	ErrorFrontEnd::ErrorFrontEnd(std::unique_ptr<ErrorInterface> error)
		: m_error(std::move(error))
	{
		// A null pointer is accepted here, but the accessors dereference without a check.
		if (m_error)
			m_error->handle();
	}

	ErrorFrontEnd::ErrorFrontEnd(const ErrorFrontEnd& other)
		: m_error(other.m_error ? other.m_error->cloneImpl() : nullptr)
	{
	}

	ErrorFrontEnd& ErrorFrontEnd::operator=(const ErrorFrontEnd& other)
	{
		if (this == &other)
			return *this;
		// Cloning before touching m_error means that a clone that throws leaves this object with
		// its old error.
		std::unique_ptr<ErrorInterface> copy(other.m_error ? other.m_error->cloneImpl() : nullptr);
		m_error.swap(copy);  // the previous error is destroyed afterwards, with `copy`
		return *this;
	}

	ErrorFrontEnd& ErrorFrontEnd::operator=(ErrorFrontEnd&& other) noexcept
	{
		if (this == &other)
			return *this;
		// Holding the old error until return delays its destructor until m_error already has its
		// new value.
		std::unique_ptr<ErrorInterface> previous = std::move(m_error);
		m_error = std::move(other.m_error);
		return *this;
	}

	std::string ErrorFrontEnd::domain() const { return m_error->domain(); }
	int ErrorFrontEnd::id() const { return m_error->id(); }
	std::string ErrorFrontEnd::message() const { return m_error->message(); }

	std::vector<std::string> ErrorFrontEnd::domains() const
	{
		if (auto* c = dynamic_cast<const ErrorComposition*>(m_error.get()))
			return c->domains();
		return {m_error->domain()};
	}

	std::vector<int> ErrorFrontEnd::ids() const
	{
		if (auto* c = dynamic_cast<const ErrorComposition*>(m_error.get()))
			return c->ids();
		return {m_error->id()};
	}

	std::vector<std::string> ErrorFrontEnd::messages() const
	{
		if (auto* c = dynamic_cast<const ErrorComposition*>(m_error.get()))
			return c->messages();
		return {m_error->message()};
	}

	ErrorFrontEnd ErrorFrontEnd::operator|(const ErrorInterface& other) const
	{
		// Virtual dispatch picks the composition's own operator when the owned error is already
		// one, so repeated joins extend a flat list. The new front end calls handle() on the
		// composition, not on its entries, so they are not logged again.
		ErrorComposition joined = *m_error | other;
		return ErrorFrontEnd(std::make_unique<ErrorComposition>(joined));
	}

	bool ErrorFrontEnd::operator==(const ErrorFrontEnd& other) const { return *m_error == *other.m_error; }
	bool ErrorFrontEnd::operator==(const ErrorInterface& other) const { return *m_error == other; }
}
