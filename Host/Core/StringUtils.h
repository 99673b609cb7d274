#pragma once
// Small text helpers of the host.

#include <string>
#include <string_view>
#include <vector>

namespace Vantorel::String
{
	/// Flags of `split`, combined with `|`.
	enum SplitOptions : int
	{
		/// Pieces are kept as they are, empty ones included.
		NoSplitOptions = 0,
		/// Blanks, tabs and line breaks around each piece are removed.
		TrimPieces = 1,
		/// Empty pieces (after trimming, when asked) are dropped.
		SkipEmptyPieces = 2
	};

	/// Whether `text` begins with `prefix` (an empty prefix begins every text).
	bool startsWith(std::string_view text, std::string_view prefix);

	/// `text` with every occurrence of `pattern` replaced by `replacement`, scanning left to
	/// right without rescanning replaced text. An empty pattern replaces nothing.
	std::string replaceAllCopy(std::string_view text, std::string_view pattern, std::string_view replacement);

	/// The pieces of `text` between occurrences of `separator`, in order. An empty text has no
	/// pieces; an empty separator leaves the text whole.
	std::vector<std::string> split(std::string_view text, std::string_view separator, int options = NoSplitOptions);
}
