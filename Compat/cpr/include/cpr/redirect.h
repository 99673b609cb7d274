#pragma once
// How a session treats an answer that points elsewhere (3xx with a Location): whether it
// follows, how often, and whether a POST stays a POST on a 301, 302 or 303.

#include <cstdint>

namespace cpr
{
	/// Which redirects keep a POST a POST (with its body); on the others it becomes a GET
	/// without a body.
	enum class PostRedirectFlags : uint8_t
	{
		POST_301 = 0x1 << 0,
		POST_302 = 0x1 << 1,
		POST_303 = 0x1 << 2,
		/// The default: a POST stays a POST on all three.
		POST_ALL = POST_301 | POST_302 | POST_303,
		NONE = 0x0
	};

	PostRedirectFlags operator|(PostRedirectFlags lhs, PostRedirectFlags rhs);
	PostRedirectFlags operator&(PostRedirectFlags lhs, PostRedirectFlags rhs);
	PostRedirectFlags operator^(PostRedirectFlags lhs, PostRedirectFlags rhs);
	PostRedirectFlags operator~(PostRedirectFlags flag);
	PostRedirectFlags& operator|=(PostRedirectFlags& lhs, PostRedirectFlags rhs);
	PostRedirectFlags& operator&=(PostRedirectFlags& lhs, PostRedirectFlags rhs);
	PostRedirectFlags& operator^=(PostRedirectFlags& lhs, PostRedirectFlags rhs);
	/// Whether any flag is set.
	bool any(PostRedirectFlags flag);

	class Redirect
	{
	public:
		/// The most redirects followed in one request; 0 refuses every redirect (the request
		/// fails with TOO_MANY_REDIRECTS), -1 is no limit.
		long maximum{50L};
		/// Whether redirects are followed at all; when not, the 3xx answer is the response.
		bool follow{true};
		/// Whether credentials go along to another host. Kept for callers; this session never
		/// carries credentials, cookies or bodies to another origin (see session.h).
		bool cont_send_cred{false};
		PostRedirectFlags post_flags{PostRedirectFlags::POST_ALL};

		Redirect() = default;
		Redirect(long p_maximum, bool p_follow, bool p_cont_send_cred, PostRedirectFlags p_post_flags)
			: maximum(p_maximum), follow(p_follow), cont_send_cred(p_cont_send_cred), post_flags(p_post_flags)
		{
		}
		explicit Redirect(long p_maximum) : maximum(p_maximum) {}
		explicit Redirect(bool p_follow) : follow(p_follow) {}
		Redirect(bool p_follow, bool p_cont_send_cred) : follow(p_follow), cont_send_cred(p_cont_send_cred) {}
		explicit Redirect(PostRedirectFlags p_post_flags) : post_flags(p_post_flags) {}
	};
}
