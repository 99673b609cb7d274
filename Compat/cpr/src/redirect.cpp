/*
 * Gives the scoped enum PostRedirectFlags the bit operators the language does not supply; the
 * session masks its flags with & and tests the result with any().
 */
#include <cpr/redirect.h>

namespace cpr
{
	namespace
	{
		PostRedirectFlags flagsOf(unsigned bits) { return static_cast<PostRedirectFlags>(static_cast<uint8_t>(bits)); }
		unsigned bitsOf(PostRedirectFlags flags) { return static_cast<uint8_t>(flags); }
	}

	PostRedirectFlags operator|(PostRedirectFlags lhs, PostRedirectFlags rhs) { return flagsOf(bitsOf(lhs) | bitsOf(rhs)); }
	PostRedirectFlags operator&(PostRedirectFlags lhs, PostRedirectFlags rhs) { return flagsOf(bitsOf(lhs) & bitsOf(rhs)); }
	PostRedirectFlags operator^(PostRedirectFlags lhs, PostRedirectFlags rhs) { return flagsOf(bitsOf(lhs) ^ bitsOf(rhs)); }
	// All eight bits flip, not just the three named: ~POST_301 is 0xFE, and ~POST_ALL is 0xF8, for
	// which any() is true. Mask with POST_ALL before testing.
	PostRedirectFlags operator~(PostRedirectFlags flag) { return flagsOf(~bitsOf(flag)); }
	PostRedirectFlags& operator|=(PostRedirectFlags& lhs, PostRedirectFlags rhs) { return lhs = lhs | rhs; }
	PostRedirectFlags& operator&=(PostRedirectFlags& lhs, PostRedirectFlags rhs) { return lhs = lhs & rhs; }
	PostRedirectFlags& operator^=(PostRedirectFlags& lhs, PostRedirectFlags rhs) { return lhs = lhs ^ rhs; }
	bool any(PostRedirectFlags flag) { return flag != PostRedirectFlags::NONE; }
}
