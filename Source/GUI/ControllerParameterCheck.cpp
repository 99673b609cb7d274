/*
 * Checks typed controller parameters against the offered ones, key by key, and words the first
 * mismatch as a sentence. The offered text sets the rule: the count of numbers it parses into is
 * the count the edit must give, and both texts go through the same parser. Keys found only in the
 * edited set are not looked at.
 */
#include "GUI/ControllerParameterCheck.h"

#include <Core/Properties.h>

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace Vantorel::Robotics
{
	namespace
	{
		/// The numbers of `text` (separated by blanks or commas); empty when any piece is none.
		std::optional<std::vector<double>> numbersOf(const std::string& text)
		{
			std::string blanks = text;
			for (char& c : blanks)
				if (c == ',')
					c = ' ';
			std::istringstream pieces(blanks);
			std::vector<double> numbers;
			std::string piece;
			while (pieces >> piece)
			{
				char* end = nullptr;
				const double value = std::strtod(piece.c_str(), &end);
				// `strtod` stops at the first character it cannot read, so "12abc" ends short of
				// the piece and is refused; it also reads "inf" and "nan", which the finite test
				// refuses.
				if (end != piece.c_str() + piece.size() || !std::isfinite(value))
					return std::nullopt;
				numbers.push_back(value);
			}
			return numbers;
		}

		bool isStiffness(const std::string& key) { return key.find("Stiffness") != std::string::npos; }
	}

	std::optional<std::string> controllerParameterProblem(const Vantorel::Properties& offered, const Vantorel::Properties& edited)
	{
		for (const std::string& key : offered.paramNames())
		{
			const std::string* offeredText = offered.paramText(key);
			const std::optional<std::vector<double>> expected = offeredText ? numbersOf(*offeredText) : std::nullopt;
			// An offered text such as an axis name yields no numbers and sets no rule.
			if (!expected || expected->empty())
				continue;
			const std::string* editedText = edited.paramText(key);
			// A missing key counts as empty text: it parses to zero numbers, which never matches
			// an expected count of one or more.
			const std::string typed = editedText ? *editedText : std::string();
			const std::optional<std::vector<double>> numbers = numbersOf(typed);
			const bool negative = numbers && isStiffness(key) && std::any_of(numbers->begin(), numbers->end(), [](double v) { return v < 0; });
			if (numbers && numbers->size() == expected->size() && !negative)
				continue;
			std::ostringstream reason;
			reason << key << " takes " << expected->size() << (expected->size() == 1 ? " number" : " numbers")
				   << (isStiffness(key) ? " of at least 0" : "") << ", not \"" << typed << "\"";
			return reason.str();
		}
		return std::nullopt;
	}
}
