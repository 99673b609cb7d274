#pragma once
// Cookies a session sends with every request ("Cookie: name=value; name2=value2"), and the
// cookies a response reports the session keeps from its server.

#include <chrono>
#include <initializer_list>
#include <string>
#include <vector>

namespace cpr
{
	class Cookie
	{
	public:
		Cookie() = default;
		Cookie(const std::string& name, const std::string& value, const std::string& domain = "", bool p_isIncludingSubdomains = false,
			const std::string& path = "/", bool p_isHttpsOnly = false,
			std::chrono::system_clock::time_point expires = std::chrono::system_clock::time_point{})
			: name_(name), value_(value), domain_(domain), includeSubdomains_(p_isIncludingSubdomains), path_(path), httpsOnly_(p_isHttpsOnly), expires_(expires)
		{
		}

		const std::string& GetName() const { return name_; }
		const std::string& GetValue() const { return value_; }
		const std::string& GetDomain() const { return domain_; }
		bool IsIncludingSubdomains() const { return includeSubdomains_; }
		const std::string& GetPath() const { return path_; }
		bool IsHttpsOnly() const { return httpsOnly_; }
		std::chrono::system_clock::time_point GetExpires() const { return expires_; }

	private:
		std::string name_;
		std::string value_;
		std::string domain_;
		bool includeSubdomains_ = false;
		std::string path_ = "/";
		bool httpsOnly_ = false;
		std::chrono::system_clock::time_point expires_{};
	};

	class Cookies
	{
	public:
		/// With `encode`, values are URL-encoded when sent, except a value that begins and ends
		/// with a double quote, which goes as it stands.
		Cookies(bool encode = true) : encode(encode) {}
		Cookies(const std::initializer_list<Cookie>& cookies, bool encode = true) : encode(encode), cookies_(cookies) {}

		using iterator = std::vector<Cookie>::iterator;
		using const_iterator = std::vector<Cookie>::const_iterator;
		iterator begin() { return cookies_.begin(); }
		iterator end() { return cookies_.end(); }
		const_iterator begin() const { return cookies_.begin(); }
		const_iterator end() const { return cookies_.end(); }
		bool empty() const { return cookies_.empty(); }
		std::size_t size() const { return cookies_.size(); }
		void push_back(const Cookie& cookie) { cookies_.push_back(cookie); }
		void emplace_back(const Cookie& cookie) { cookies_.emplace_back(cookie); }

		/// The value of the Cookie header: "name=value" pairs joined by "; ".
		std::string GetEncoded() const;

		bool encode = true;

	private:
		std::vector<Cookie> cookies_;
	};

	/// Percent-encodes every byte but the unreserved ones (letters, digits, "-", ".", "_", "~").
	std::string urlEncode(const std::string& text);
}
