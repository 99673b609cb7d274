#pragma once
// Throw-away TLS identities for loopback HTTPS tests, made with OpenSSL at test time: a
// certificate authority and the server certificates it issues. Nothing is read from or written
// to disk here; `TemporaryFolder` takes the CA file where a client needs one.

#include <string>
#include <vector>

namespace Vantorel::Testing
{
	/// A certificate with its private key, both as PEM text.
	struct PemIdentity
	{
		std::string certificatePem;
		std::string privateKeyPem;
	};

	/// A self-signed certificate authority (EC P-256, valid from an hour ago for a day).
	class ThrowAwayCertificateAuthority
	{
	public:
		explicit ThrowAwayCertificateAuthority(const std::string& commonName);

		/// The CA certificate as PEM text: the trust anchor a client is given.
		const std::string& certificatePem() const { return m_identity.certificatePem; }

		/// A server certificate signed by this CA whose subject alternative names are exactly
		/// the given IP addresses and DNS names.
		PemIdentity issueServerCertificate(const std::vector<std::string>& ipAddresses, const std::vector<std::string>& dnsNames) const;

	private:
		PemIdentity m_identity;
		std::string m_commonName;
	};
}
