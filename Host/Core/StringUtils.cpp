/*
 * Cuts and rewrites text through string views, copying into std::string just what is returned.
 * `replaceAllCopy` and `split` scan alike: find the next match, emit what lies before it, resume
 * right behind it, and add the tail after the last match.
 */
#include "Core/StringUtils.h"

namespace Vantorel::String
{
	namespace
	{
		bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

		std::string_view trim(std::string_view text)
		{
			while (!text.empty() && isBlank(text.front()))
				text.remove_prefix(1);
			while (!text.empty() && isBlank(text.back()))
				text.remove_suffix(1);
			return text;
		}
	}

	bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

	std::string replaceAllCopy(std::string_view text, std::string_view pattern, std::string_view replacement)
	{
		// `find` matches an empty pattern at once and `start` would not advance, so the loop below
		// would never end.
		if (pattern.empty())
			return std::string(text);
		std::string result;
		result.reserve(text.size());
		std::size_t start = 0;
		for (std::size_t hit = text.find(pattern); hit != std::string_view::npos; hit = text.find(pattern, start))
		{
			result.append(text.substr(start, hit - start));
			result.append(replacement);
			start = hit + pattern.size();
		}
		result.append(text.substr(start));
		return result;
	}

	std::vector<std::string> split(std::string_view text, std::string_view separator, int options)
	{
		std::vector<std::string> pieces;
		if (text.empty())
			return pieces;
		auto add = [&](std::string_view piece) {
			// Trimming precedes the emptiness test: "a, ,b" split at "," gives "a" and "b" with
			// both flags, but "a", "" and "b" with `TrimPieces` alone.
			if (options & TrimPieces)
				piece = trim(piece);
			if (!piece.empty() || !(options & SkipEmptyPieces))
				pieces.emplace_back(piece);
		};
		if (separator.empty())
		{
			add(text);
			return pieces;
		}
		std::size_t start = 0;
		for (std::size_t hit = text.find(separator); hit != std::string_view::npos; hit = text.find(separator, start))
		{
			add(text.substr(start, hit - start));
			start = hit + separator.size();
		}
		add(text.substr(start));
		return pieces;
	}
}
