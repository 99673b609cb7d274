#pragma once
// The outcome of one request.

#include <cpr/cookies.h>
#include <cpr/cprtypes.h>
#include <cpr/error.h>

#include <string>

namespace cpr
{
	class Response
	{
	public:
		/// The answer's HTTP status; 0 when no answer arrived.
		long status_code = 0;
		/// The answer's body as received.
		std::string text;
		/// The answer's headers (of the last answer, when the server sent interim ones).
		Header header;
		/// Where the answer came from, after the redirects that were followed.
		Url url;
		/// Seconds from the start of the transfer to its end.
		double elapsed = 0.0;
		/// The cookies the session keeps from its server after this request.
		Cookies cookies;
		Error error;
		/// All header lines as received, line breaks included.
		std::string raw_header;
		/// The answer's first line without its line break, e.g. "HTTP/1.1 200 OK".
		std::string status_line;
		/// The reason phrase of the status line, e.g. "OK".
		std::string reason;
		/// How many redirects were followed.
		long redirect_count = 0;
	};
}
