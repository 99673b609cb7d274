/*
 * Tries both orders, acceleration rising first and falling first, and keeps the shorter result; a
 * tie goes to rise-then-fall, and out stays untouched when neither shape fits.
 */
#include "VelocityChange.h"

#include <algorithm>
#include <cmath>

namespace ruckig::detail
{
	bool computeVelocityChange(double v0, double a0, double v1, double a1, double aMax, double jMax,
		VelocityChange& out)
	{
		VelocityChange up;
		VelocityChange down;
		const bool upOk = computeRiseThenFall(v0, a0, v1, a1, aMax, jMax, up);
		const bool downOk = velocityChangeDetail::fallThenRise(v0, a0, v1, a1, aMax, jMax, down);
		if (upOk && (!downOk || up.duration <= down.duration))
		{
			out = up;
			return true;
		}
		if (downOk)
		{
			out = down;
			return true;
		}
		return false;
	}
}
