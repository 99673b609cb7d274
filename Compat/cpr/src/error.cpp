/*
 * Reduces libcurl's result codes to the smaller ErrorCode set. Several codes share one value, so
 * the message kept beside it may be the only sign of which one occurred.
 */
#include <cpr/error.h>

#include <curl/curl.h>

namespace cpr
{
	namespace
	{
		ErrorCode codeOf(int curlCode)
		{
			switch (static_cast<CURLcode>(curlCode))
			{
			case CURLE_OK:
				return ErrorCode::OK;
			case CURLE_UNSUPPORTED_PROTOCOL:
				return ErrorCode::UNSUPPORTED_PROTOCOL;
			case CURLE_URL_MALFORMAT:
				return ErrorCode::INVALID_URL_FORMAT;
			case CURLE_COULDNT_RESOLVE_HOST:
				return ErrorCode::HOST_RESOLUTION_FAILURE;
			case CURLE_COULDNT_CONNECT:
				return ErrorCode::CONNECTION_FAILURE;
			case CURLE_OPERATION_TIMEDOUT:
				return ErrorCode::OPERATION_TIMEDOUT;
			case CURLE_GOT_NOTHING:
				return ErrorCode::EMPTY_RESPONSE;
			case CURLE_SEND_ERROR:
				return ErrorCode::NETWORK_SEND_FAILURE;
			case CURLE_RECV_ERROR:
			// The transfer ended short of the announced length, so it counts as a receive failure
			// although some of the body may have arrived.
			case CURLE_PARTIAL_FILE:
				return ErrorCode::NETWORK_RECEIVE_ERROR;
			case CURLE_SSL_CONNECT_ERROR:
				return ErrorCode::SSL_CONNECT_ERROR;
			case CURLE_SSL_CERTPROBLEM:
				return ErrorCode::SSL_LOCAL_CERTIFICATE_ERROR;
			case CURLE_PEER_FAILED_VERIFICATION:
				return ErrorCode::SSL_REMOTE_CERTIFICATE_ERROR;
			case CURLE_SSL_CACERT_BADFILE:
				return ErrorCode::SSL_CACERT_ERROR;
			case CURLE_SSL_ENGINE_NOTFOUND:
			case CURLE_SSL_ENGINE_SETFAILED:
			case CURLE_SSL_CIPHER:
			case CURLE_USE_SSL_FAILED:
				return ErrorCode::GENERIC_SSL_ERROR;
			// A progress callback returning false ends up here: reportProgress then returns 1,
			// which makes libcurl abort.
			case CURLE_ABORTED_BY_CALLBACK:
			case CURLE_WRITE_ERROR:
				return ErrorCode::REQUEST_CANCELLED;
			// The session passes this code itself when its own hop count reaches the maximum, as
			// libcurl's redirect following is off.
			case CURLE_TOO_MANY_REDIRECTS:
				return ErrorCode::TOO_MANY_REDIRECTS;
			case CURLE_FAILED_INIT:
			case CURLE_OUT_OF_MEMORY:
				return ErrorCode::INTERNAL_ERROR;
			// An unlisted code still converts to true as an Error.
			default:
				return ErrorCode::UNKNOWN_ERROR;
			}
		}
	}

	Error::Error(int curl_code, std::string&& p_error_message) : code(codeOf(curl_code)), message(std::move(p_error_message)) {}
}
