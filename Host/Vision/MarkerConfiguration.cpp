/*
 * Checks a dot-grid marker's settings and derives its geometry from them. The checks in invalidity
 * build on each other in order, while the geometry methods compute from the current values without
 * calling it.
 */
#include "Vision/MarkerConfiguration.h"

#include <algorithm>
#include <cmath>

namespace Vantorel
{
	MarkerConfiguration::MarkerConfiguration()
	{
		rows.setLabel("Rows");
		columns.setLabel("Columns");
		spacing.setLabel("Dot Spacing (mm)");
		dotDiameter.setLabel("Dot Diameter (mm)");
		orientationDotDiameter.setLabel("Orientation Dot Diameter (mm)");
	}

	std::optional<std::string> MarkerConfiguration::invalidity() const
	{
		const auto positive = [](double v) { return std::isfinite(v) && v > 0.0; };
		if (rows.value() < 2 || columns.value() < 2)
			return std::string("a marker needs at least 2 rows and 2 columns");
		// Widened before multiplying, since 100000 rows by 100000 columns would overflow an int.
		// The limit also keeps the int product in dotCount in range.
		if (static_cast<long long>(rows.value()) * columns.value() > 10000)
			return std::string("a marker has at most 10000 dots");
		if (!positive(spacing) || !positive(dotDiameter) || !positive(orientationDotDiameter))
			return std::string("spacing and diameters must be positive finite lengths");
		if (orientationDotDiameter.value() <= dotDiameter.value())
			return std::string("the orientation dot must be larger than the other dots");
		// Half the sum of the diameters is the centre distance at which the orientation dot meets
		// a neighbour: (18 + 12) / 2 = 15 mm by default, below the spacing of 28. Ordinary dots
		// are smaller, so they then stay apart too.
		if ((orientationDotDiameter.value() + dotDiameter.value()) / 2.0 >= spacing.value())
			return std::string("neighbouring dots touch");
		return std::nullopt;
	}

	std::vector<Eigen::Vector3d> MarkerConfiguration::dotCentres() const
	{
		std::vector<Eigen::Vector3d> centres;
		// Looser than invalidity, as a single row or column is accepted; outside these limits the
		// list stays empty.
		if (rows.value() < 1 || columns.value() < 1 || static_cast<long long>(rows.value()) * columns.value() > 10000)
			return centres;
		// Centres the grid on the origin: 6 columns 28 mm apart run from x = -70 to 70, 5 rows
		// from y = -56 to 56.
		const double x0 = -0.5 * (columns.value() - 1) * spacing.value();
		const double y0 = -0.5 * (rows.value() - 1) * spacing.value();
		centres.reserve(static_cast<std::size_t>(dotCount()));
		for (int r = 0; r < rows.value(); ++r)
			for (int c = 0; c < columns.value(); ++c)
				centres.emplace_back(x0 + c * spacing.value(), y0 + r * spacing.value(), 0.0);
		return centres;
	}

	double MarkerConfiguration::diameterOf(int index) const { return index == 0 ? orientationDotDiameter.value() : dotDiameter.value(); }

	Eigen::Vector2d MarkerConfiguration::size() const
	{
		// The orientation dot sits on a corner, so it widens the grid on its side.
		const double overhang = std::max(dotDiameter.value(), orientationDotDiameter.value());
		// By default 5 * 28 + (12 + 18) / 2 = 155 mm wide and 4 * 28 + 15 = 127 mm high.
		return Eigen::Vector2d((columns.value() - 1) * spacing.value() + (dotDiameter.value() + overhang) / 2.0,
			(rows.value() - 1) * spacing.value() + (dotDiameter.value() + overhang) / 2.0);
	}

	bool MarkerConfiguration::operator==(const MarkerConfiguration& other) const
	{
		// Lengths are compared exactly, so a NaN makes a configuration unequal even to itself.
		return rows.value() == other.rows.value() && columns.value() == other.columns.value() && spacing.value() == other.spacing.value() &&
			dotDiameter.value() == other.dotDiameter.value() && orientationDotDiameter.value() == other.orientationDotDiameter.value();
	}
}
