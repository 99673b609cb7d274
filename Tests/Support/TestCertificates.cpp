/*
 * Makes a self-signed certificate authority and signs server certificates with it, all in memory
 * through OpenSSL. The constructor generates a key, fills a certificate, adds extensions, signs it
 * and keeps the result only as PEM text. Each server certificate starts by parsing that text back
 * into OpenSSL objects, then gets a key of its own and is signed with the CA key. Both paths go
 * through public key, subject, issuer, extensions and signature in this order: computed extensions
 * read the key, and the signature covers what was set before it.
 */
#include "Support/TestCertificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace Vantorel::Testing
{
	namespace
	{
		using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
		using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;
		using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

		void require(bool ok, const char* what)
		{
			if (!ok)
				throw std::runtime_error(std::string("test certificate: ") + what);
		}

		KeyPtr newKey()
		{
			KeyPtr key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
			require(key != nullptr, "key generation failed");
			return key;
		}

		std::string toPem(X509* cert)
		{
			BioPtr bio(BIO_new(BIO_s_mem()), &BIO_free);
			require(PEM_write_bio_X509(bio.get(), cert) == 1, "cannot write certificate");
			char* data = nullptr;
			// The pointer leads into the BIO's own buffer and the text has no terminating zero, so
			// it is copied by length before `bio` frees it.
			const long size = BIO_get_mem_data(bio.get(), &data);
			return std::string(data, static_cast<std::size_t>(size));
		}

		std::string toPem(EVP_PKEY* key)
		{
			BioPtr bio(BIO_new(BIO_s_mem()), &BIO_free);
			// The null cipher leaves the key unencrypted, so `keyFromPem` reads it back without a
			// passphrase.
			require(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "cannot write key");
			char* data = nullptr;
			const long size = BIO_get_mem_data(bio.get(), &data);
			return std::string(data, static_cast<std::size_t>(size));
		}

		CertPtr certFromPem(const std::string& pem)
		{
			// The BIO is a read-only view of `pem`, not a copy, so `pem` must outlive it.
			BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
			CertPtr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
			require(cert != nullptr, "cannot read certificate");
			return cert;
		}

		KeyPtr keyFromPem(const std::string& pem)
		{
			BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
			KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
			require(key != nullptr, "cannot read key");
			return key;
		}

		// Builds one extension from OpenSSL's configuration syntax, in which a leading "critical,"
		// sets the critical flag. The context supplies the certificates for computed values:
		// "hash" digests the public key of `cert`, and "keyid" copies the subject key identifier
		// of `issuer`, which must already have one.
		void addExtension(X509* cert, X509* issuer, int nid, const std::string& value)
		{
			X509V3_CTX context;
			X509V3_set_ctx_nodb(&context);
			X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
			X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
			require(extension != nullptr, "bad extension");
			// The certificate stores its own copy at the end of its list (-1), so the local
			// extension still has to be freed.
			X509_add_ext(cert, extension, -1);
			X509_EXTENSION_free(extension);
		}

		/// A certificate for `key` named `commonName`, valid from an hour ago for a day, with a
		/// random serial; the caller adds extensions and signs it.
		CertPtr newCertificate(EVP_PKEY* key, const std::string& commonName)
		{
			CertPtr cert(X509_new(), &X509_free);
			require(cert != nullptr, "cannot make certificate");
			// The version field counts from zero: 2 means X.509 v3, which extensions need.
			X509_set_version(cert.get(), 2);
			unsigned char serial[16];
			require(RAND_bytes(serial, sizeof(serial)) == 1, "no random serial");
			serial[0] &= 0x7F; // a positive serial number
			BIGNUM* number = BN_bin2bn(serial, sizeof(serial), nullptr);
			BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
			BN_free(number);
			// Both times are offsets in seconds from now. Starting an hour back lets a peer whose
			// clock runs slightly behind accept the certificate.
			X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
			X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
			X509_set_pubkey(cert.get(), key);
			X509_NAME* name = X509_get_subject_name(cert.get());
			X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
			return cert;
		}
	}

	ThrowAwayCertificateAuthority::ThrowAwayCertificateAuthority(const std::string& commonName) : m_commonName(commonName)
	{
		KeyPtr key = newKey();
		CertPtr cert = newCertificate(key.get(), commonName);
		X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
		addExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
		addExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
		addExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
		require(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "cannot sign CA");
		m_identity = {toPem(cert.get()), toPem(key.get())};
	}

	PemIdentity ThrowAwayCertificateAuthority::issueServerCertificate(const std::vector<std::string>& ipAddresses, const std::vector<std::string>& dnsNames) const
	{
		CertPtr caCert = certFromPem(m_identity.certificatePem);
		KeyPtr caKey = keyFromPem(m_identity.privateKeyPem);
		KeyPtr key = newKey();
		const std::string commonName = !dnsNames.empty() ? dnsNames.front() : (!ipAddresses.empty() ? ipAddresses.front() : "server");
		CertPtr cert = newCertificate(key.get(), commonName);
		X509_set_issuer_name(cert.get(), X509_get_subject_name(caCert.get()));
		std::string names;
		for (const auto& ip : ipAddresses)
			names += (names.empty() ? "IP:" : ",IP:") + ip;
		for (const auto& dns : dnsNames)
			names += (names.empty() ? "DNS:" : ",DNS:") + dns;
		addExtension(cert.get(), caCert.get(), NID_basic_constraints, "critical,CA:FALSE");
		addExtension(cert.get(), caCert.get(), NID_key_usage, "critical,digitalSignature");
		addExtension(cert.get(), caCert.get(), NID_ext_key_usage, "serverAuth");
		addExtension(cert.get(), caCert.get(), NID_authority_key_identifier, "keyid");
		if (!names.empty())
			addExtension(cert.get(), caCert.get(), NID_subject_alt_name, names);
		// `X509_sign` returns the signature's length, or 0 on failure, hence the test for more
		// than 0.
		require(X509_sign(cert.get(), caKey.get(), EVP_sha256()) > 0, "cannot sign server certificate");
		return {toPem(cert.get()), toPem(key.get())};
	}
}
