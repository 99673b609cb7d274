#pragma once
// A request body: bytes sent as they are, with their length.

#include <string>
#include <utility>

namespace cpr
{
	class Body
	{
	public:
		Body() = default;
		Body(std::string body) : m_body(std::move(body)) {}
		Body(const char* body) : m_body(body) {}

		const std::string& str() const { return m_body; }
		const char* c_str() const { return m_body.c_str(); }
		bool empty() const { return m_body.empty(); }

	private:
		std::string m_body;
	};
}
