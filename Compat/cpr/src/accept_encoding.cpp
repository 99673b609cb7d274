/*
 * Turns a choice of content encodings into the text of a request header. Both constructors fill
 * one set of strings, so duplicates collapse and the joined order is unspecified.
 */
#include <cpr/accept_encoding.h>

#include <stdexcept>

namespace cpr
{
	const std::map<AcceptEncodingMethods, std::string> AcceptEncodingMethodsStringMap{{AcceptEncodingMethods::identity, "identity"},
		{AcceptEncodingMethods::deflate, "deflate"}, {AcceptEncodingMethods::zlib, "zlib"}, {AcceptEncodingMethods::gzip, "gzip"},
		{AcceptEncodingMethods::disabled, "disabled"}};

	AcceptEncoding::AcceptEncoding(const std::initializer_list<AcceptEncodingMethods>& methods)
	{
		// A method without an entry in the map makes at() throw std::out_of_range.
		for (const AcceptEncodingMethods method : methods)
			methods_.insert(AcceptEncodingMethodsStringMap.at(method));
	}

	// Texts are taken unchecked and compared by exact case; "disabled" given here counts as the
	// method.
	AcceptEncoding::AcceptEncoding(const std::initializer_list<std::string>& methods) : methods_(methods) {}

	bool AcceptEncoding::empty() const noexcept { return methods_.empty(); }

	const std::string AcceptEncoding::getString() const
	{
		std::string joined;
		for (const std::string& method : methods_)
			joined += (joined.empty() ? "" : ", ") + method;
		return joined;
	}

	bool AcceptEncoding::disabled() const
	{
		if (methods_.count(AcceptEncodingMethodsStringMap.at(AcceptEncodingMethods::disabled)) == 0)
			return false;
		// The set's size is tested, so "disabled" named twice still passes.
		if (methods_.size() != 1)
			throw std::invalid_argument("AcceptEncoding does not accept any other values if 'disabled' is present. You set the following encodings: " + getString());
		return true;
	}
}
