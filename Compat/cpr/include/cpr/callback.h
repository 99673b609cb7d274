#pragma once
// Functions a session calls while a transfer runs.

#include <cpr/cprtypes.h>

#include <cstdint>
#include <functional>
#include <utility>

namespace cpr
{
	/// Called as a transfer goes on with the bytes to receive (0 while unknown), received, to
	/// send and sent; returning false cancels the transfer (ErrorCode::REQUEST_CANCELLED).
	class ProgressCallback
	{
	public:
		using Function = std::function<bool(cpr_off_t downloadTotal, cpr_off_t downloadNow, cpr_off_t uploadTotal, cpr_off_t uploadNow, intptr_t userdata)>;

		ProgressCallback() = default;
		ProgressCallback(Function p_callback, intptr_t p_userdata = 0) : userdata(p_userdata), callback(std::move(p_callback)) {}

		bool operator()(cpr_off_t downloadTotal, cpr_off_t downloadNow, cpr_off_t uploadTotal, cpr_off_t uploadNow) const
		{
			return callback(downloadTotal, downloadNow, uploadTotal, uploadNow, userdata);
		}

		intptr_t userdata = 0;
		Function callback;
	};
}
