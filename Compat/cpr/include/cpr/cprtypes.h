#pragma once
// The plain value types of a request: its URL, header set and the case-insensitive order of
// header names.

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace cpr
{
	/// Byte counts of a transfer, as libcurl gives them.
	using cpr_off_t = std::int64_t;

	/// Orders header names without regard to ASCII case, as HTTP compares them.
	struct CaseInsensitiveCompare
	{
		bool operator()(const std::string& a, const std::string& b) const noexcept;
	};

	/// A request's own header set: name to value. A name set here replaces libcurl's header of
	/// that name; an empty value sends the header with no value.
	using Header = std::map<std::string, std::string, CaseInsensitiveCompare>;

	/// An absolute URL ("https://host[:port]/path?query"), passed to libcurl as it stands.
	class Url
	{
	public:
		Url() = default;
		Url(std::string url) : m_url(std::move(url)) {}
		Url(const char* url) : m_url(url) {}

		const std::string& str() const { return m_url; }
		const char* c_str() const { return m_url.c_str(); }
		bool empty() const { return m_url.empty(); }
		bool operator==(const Url& other) const { return m_url == other.m_url; }

	private:
		std::string m_url;
	};
}
