#pragma once
// TLS settings of a session. Peer and host-name verification are on unless switched off.

#include <string>
#include <utility>

namespace cpr
{
	namespace ssl
	{
		/// A PEM file of trusted certificates (a CA, or the server's own certificate).
		class CaInfo
		{
		public:
			CaInfo(std::string&& p_filename) : filename(std::move(p_filename)) {}
			CaInfo(const std::string& p_filename) : filename(p_filename) {}
			std::string filename;
		};

		/// Whether the server's certificate must name the host the URL names.
		class VerifyHost
		{
		public:
			VerifyHost() = default;
			VerifyHost(bool p_enabled) : enabled(p_enabled) {}
			explicit operator bool() const { return enabled; }
			bool enabled = true;
		};

		/// Whether the server's certificate chain must lead to a trusted certificate.
		class VerifyPeer
		{
		public:
			VerifyPeer() = default;
			VerifyPeer(bool p_enabled) : enabled(p_enabled) {}
			explicit operator bool() const { return enabled; }
			bool enabled = true;
		};
	}

	struct SslOptions
	{
		/// Empty: libcurl's built-in trust store.
		std::string ca_info;
		bool verify_host = true;
		bool verify_peer = true;

		void SetOption(const ssl::CaInfo& opt) { ca_info = opt.filename; }
		void SetOption(const ssl::VerifyHost& opt) { verify_host = opt.enabled; }
		void SetOption(const ssl::VerifyPeer& opt) { verify_peer = opt.enabled; }
	};

	/// Gathers TLS options: `Ssl(ssl::CaInfo{"ca.pem"}, ssl::VerifyPeer{true})`.
	template <typename... T>
	SslOptions Ssl(T&&... options)
	{
		SslOptions opts;
		(opts.SetOption(std::forward<T>(options)), ...);
		return opts;
	}
}
