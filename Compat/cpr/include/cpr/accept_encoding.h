#pragma once
// The content encodings a session asks for (Accept-Encoding) and decodes. By default (an empty
// set) it asks for every encoding libcurl decodes; `disabled` asks for none and hands the body
// over as it arrived, so that what is kept is what travelled.

#include <initializer_list>
#include <map>
#include <string>
#include <unordered_set>

namespace cpr
{
	enum class AcceptEncodingMethods
	{
		identity,
		deflate,
		zlib,
		gzip,
		disabled,
	};

	/// The header text of each method.
	extern const std::map<AcceptEncodingMethods, std::string> AcceptEncodingMethodsStringMap;

	class AcceptEncoding
	{
	public:
		AcceptEncoding() = default;
		AcceptEncoding(const std::initializer_list<AcceptEncodingMethods>& methods);
		AcceptEncoding(const std::initializer_list<std::string>& methods);

		/// No method named: every encoding libcurl decodes is asked for.
		[[nodiscard]] bool empty() const noexcept;
		/// The methods joined by ", ", as sent.
		[[nodiscard]] const std::string getString() const;
		/// Whether `disabled` is the method; throws std::invalid_argument when it is named
		/// together with others.
		[[nodiscard]] bool disabled() const;

	private:
		std::unordered_set<std::string> methods_;
	};
}
