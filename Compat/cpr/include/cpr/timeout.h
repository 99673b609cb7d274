#pragma once
// Time limits of a transfer. Zero means no limit, as libcurl reads it.

#include <chrono>
#include <cstdint>

namespace cpr
{
	/// The limit on a whole transfer, connection included.
	class Timeout
	{
	public:
		Timeout(const std::chrono::milliseconds& duration) : ms(duration) {}
		Timeout(const std::int32_t& milliseconds) : ms(milliseconds) {}

		/// The limit in milliseconds; 0 is none. A session keeps its previous limit when given
		/// a negative one, as libcurl refuses it.
		long Milliseconds() const { return static_cast<long>(ms.count()); }

		std::chrono::milliseconds ms;
	};

	/// The limit on establishing the connection (TCP and TLS handshakes).
	class ConnectTimeout : public Timeout
	{
	public:
		ConnectTimeout(const std::chrono::milliseconds& duration) : Timeout(duration) {}
		ConnectTimeout(const std::int32_t& milliseconds) : Timeout(milliseconds) {}
	};
}
