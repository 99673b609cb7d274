#pragma once

#include <cmath>

namespace ruckig::detail
{
	/// A sign change of a function between lo and hi (f(lo) and f(hi) of opposite signs or
	/// zero).
	struct Bracket
	{
		double lo;
		double hi;
		double fLo;
		double fHi;

		/// The end with the smaller residual.
		double best() const { return std::abs(fLo) <= std::abs(fHi) ? lo : hi; }
	};

	/// Narrows a bracket to the resolution of doubles: false position with the Illinois
	/// correction, falling back to bisection whenever an iteration fails to halve the
	/// bracket, so that the number of evaluations stays bounded on awkward functions. A
	/// coarse search stops once the bracket is below that share of its initial width.
	template <typename Function>
	Bracket narrowBracket(Function&& f, Bracket b, double coarse = 0.0)
	{
		const double enough = coarse * (b.hi - b.lo);
		if (b.fLo == 0.0)
		{
			b.hi = b.lo;
			b.fHi = b.fLo;
			return b;
		}
		if (b.fHi == 0.0)
		{
			b.lo = b.hi;
			b.fLo = b.fHi;
			return b;
		}
		double weightLo = 1.0;
		double weightHi = 1.0;
		int lastSide = 0;
		bool bisect = false;
		for (int iteration = 0; iteration < 200; ++iteration)
		{
			const double width = b.hi - b.lo;
			const double resolution = 4.0 * 2.220446049250313e-16 * (std::abs(b.lo) + std::abs(b.hi)) + 1e-300;
			if (!(width > resolution) || width <= enough)
			{
				break;
			}
			double x = 0.5 * (b.lo + b.hi);
			if (!bisect)
			{
				const double fl = b.fLo * weightLo;
				const double fh = b.fHi * weightHi;
				const double secant = b.lo - fl * width / (fh - fl);
				if (secant > b.lo && secant < b.hi)
				{
					x = secant;
				}
			}
			const double fx = f(x);
			if (fx == 0.0)
			{
				return {x, x, 0.0, 0.0};
			}
			if ((fx < 0.0) == (b.fLo < 0.0))
			{
				b.lo = x;
				b.fLo = fx;
				weightLo = 1.0;
				weightHi = lastSide == -1 ? 0.5 * weightHi : 1.0;
				lastSide = -1;
			}
			else
			{
				b.hi = x;
				b.fHi = fx;
				weightHi = 1.0;
				weightLo = lastSide == 1 ? 0.5 * weightLo : 1.0;
				lastSide = 1;
			}
			bisect = (b.hi - b.lo) > 0.5 * width;
		}
		return b;
	}
}

namespace ruckig::detail
{
	/// Newton's method kept inside a bracket: f(x, slope) returns the value and writes the
	/// derivative. A step that leaves the bracket is replaced by bisection. Stops at a
	/// residual within tolerance or when the bracket reaches the resolution of doubles;
	/// returns the best point seen.
	template <typename Function>
	double newtonInBracket(Function&& f, Bracket b, double tolerance)
	{
		if (std::abs(b.fLo) <= tolerance)
		{
			return b.lo;
		}
		if (std::abs(b.fHi) <= tolerance)
		{
			return b.hi;
		}
		const bool lowIsNegative = b.fLo < 0.0;
		double x = b.lo - b.fLo * (b.hi - b.lo) / (b.fHi - b.fLo);
		if (!(x > b.lo && x < b.hi))
		{
			x = 0.5 * (b.lo + b.hi);
		}
		for (int iteration = 0; iteration < 100; ++iteration)
		{
			double slope = 0.0;
			const double fx = f(x, slope);
			if (std::abs(fx) <= tolerance)
			{
				return x;
			}
			if ((fx < 0.0) == lowIsNegative)
			{
				b.lo = x;
				b.fLo = fx;
			}
			else
			{
				b.hi = x;
				b.fHi = fx;
			}
			const double resolution = 4.0 * 2.220446049250313e-16 * (std::abs(b.lo) + std::abs(b.hi)) + 1e-300;
			if (!(b.hi - b.lo > resolution))
			{
				break;
			}
			double next = x - fx / slope;
			if (!(next > b.lo && next < b.hi))
			{
				next = 0.5 * (b.lo + b.hi);
			}
			x = next;
		}
		return b.best();
	}
}
