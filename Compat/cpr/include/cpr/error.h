#pragma once
// Why a transfer failed. A failed transfer has an error code other than OK; a transfer that got
// an answer, of whatever status, has none.

#include <string>

namespace cpr
{
	enum class ErrorCode
	{
		OK = 0,
		CONNECTION_FAILURE,
		EMPTY_RESPONSE,
		HOST_RESOLUTION_FAILURE,
		INTERNAL_ERROR,
		INVALID_URL_FORMAT,
		NETWORK_RECEIVE_ERROR,
		NETWORK_SEND_FAILURE,
		OPERATION_TIMEDOUT,
		SSL_CONNECT_ERROR,
		SSL_LOCAL_CERTIFICATE_ERROR,
		SSL_REMOTE_CERTIFICATE_ERROR,
		SSL_CACERT_ERROR,
		GENERIC_SSL_ERROR,
		UNSUPPORTED_PROTOCOL,
		REQUEST_CANCELLED,
		TOO_MANY_REDIRECTS,
		UNKNOWN_ERROR = 1000,
	};

	class Error
	{
	public:
		Error() = default;
		/// Maps a libcurl result code (CURLcode) and its text.
		Error(int curl_code, std::string&& p_error_message);

		explicit operator bool() const { return code != ErrorCode::OK; }

		ErrorCode code = ErrorCode::OK;
		std::string message;
	};
}
