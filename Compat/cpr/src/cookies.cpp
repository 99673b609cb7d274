/*
 * Builds the Cookie header value from a session's cookies and defines the order that makes Header
 * lookups ignore case.
 */
#include <cpr/cookies.h>
#include <cpr/cprtypes.h>

#include <cctype>

namespace cpr
{
	bool CaseInsensitiveCompare::operator()(const std::string& a, const std::string& b) const noexcept
	{
		// The shared length is compared first; on a tie the shorter name sorts first, so "Accept"
		// precedes "Accept-Encoding".
		const std::size_t n = a.size() < b.size() ? a.size() : b.size();
		for (std::size_t i = 0; i < n; ++i)
		{
			// Without the cast a negative char would be undefined behaviour in tolower.
			const int ca = std::tolower(static_cast<unsigned char>(a[i]));
			const int cb = std::tolower(static_cast<unsigned char>(b[i]));
			if (ca != cb)
				return ca < cb;
		}
		return a.size() < b.size();
	}

	std::string urlEncode(const std::string& text)
	{
		static const char* const kHex = "0123456789ABCDEF";
		std::string out;
		out.reserve(text.size() * 3);
		for (const char c : text)
		{
			const auto byte = static_cast<unsigned char>(c);
			if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~')
				out += c;
			else
			{
				// The high half comes first: byte 0xE9 gives digits 14 and 9, hence "%E9".
				out += '%';
				out += kHex[byte >> 4];
				out += kHex[byte & 0x0F];
			}
		}
		return out;
	}

	std::string Cookies::GetEncoded() const
	{
		std::string out;
		for (const Cookie& cookie : cookies_)
		{
			if (!out.empty())
				out += "; ";
			const std::string& value = cookie.GetValue();
			// A quoted value is a cookie-value of its own (RFC 6265) and must keep its quotes.
			const bool quoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
			// Only the value is encoded, never the name: a value "a b" goes out as "a%20b".
			out += cookie.GetName() + "=" + (encode && !quoted ? urlEncode(value) : value);
		}
		return out;
	}
}
