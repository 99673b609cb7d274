#pragma once
// A loopback port where nothing listens, for clients that must find no server.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace Vantorel::Testing
{
	/// A port on 127.0.0.1 that is bound but not listening: a connection there is refused, and
	/// no other program can take the port while this object lives.
	class ClosedLoopbackPort
	{
	public:
		ClosedLoopbackPort() : m_socket(::socket(AF_INET, SOCK_STREAM, 0))
		{
			sockaddr_in address{};
			address.sin_family = AF_INET;
			address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
			socklen_t length = sizeof(address);
			if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
				::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
			{
				if (m_socket >= 0)
					::close(m_socket);
				throw std::runtime_error("cannot bind a loopback port");
			}
			m_address = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
		}
		~ClosedLoopbackPort() { ::close(m_socket); }
		ClosedLoopbackPort(const ClosedLoopbackPort&) = delete;
		ClosedLoopbackPort& operator=(const ClosedLoopbackPort&) = delete;

		/// "127.0.0.1:<port>".
		const std::string& address() const { return m_address; }

	private:
		int m_socket;
		std::string m_address;
	};
}
