#pragma once
// The description of the calibration marker that the vision tools detect: a planar grid of
// round dots with one enlarged dot that fixes the marker's orientation.

#include <Core/Configurable.h>
#include <Core/Parameter.h>

#include <Eigen/Core>

#include <optional>
#include <string>
#include <vector>

namespace Vantorel
{
	/// A planar dot-grid marker, in millimetres. The marker frame has its origin at the centre
	/// of the grid, x along a row (from column 0 to the last column), y along a column (from
	/// row 0 to the last row) and z = x × y out of the printed side. Dots are numbered row by
	/// row from row 0, column 0. The dot at row 0, column 0 is the orientation mark: it has the
	/// diameter `orientationDotDiameter` instead of `dotDiameter`, so that a detector tells the
	/// four rotations of the grid apart.
	///
	/// The defaults (5 rows, 6 columns, 28 mm apart, dots of 12 mm, the mark 18 mm) give a marker
	/// about 150 mm across. Settings are parameters under the keys below, so a property set or a
	/// settings panel edits them. Not thread-safe.
	class MarkerConfiguration : public Configurable
	{
	public:
		MarkerConfiguration();
		MarkerConfiguration(const MarkerConfiguration& other) = default;
		MarkerConfiguration& operator=(const MarkerConfiguration& other) = default;

		/// Number of dot rows (at least 2).
		Parameter<int> rows{"rows", 5, this};
		/// Number of dot columns (at least 2).
		Parameter<int> columns{"columns", 6, this};
		/// Distance between the centres of neighbouring dots, mm.
		Parameter<double> spacing{"spacing", 28.0, this};
		/// Diameter of an ordinary dot, mm.
		Parameter<double> dotDiameter{"dotDiameter", 12.0, this};
		/// Diameter of the orientation dot (row 0, column 0), mm.
		Parameter<double> orientationDotDiameter{"orientationDotDiameter", 18.0, this};

		/// Why the settings do not describe a marker (too few rows or columns, a non-finite or
		/// non-positive length, dots that touch, a mark no larger than a dot); empty when they do.
		std::optional<std::string> invalidity() const;
		bool isValid() const { return !invalidity(); }

		/// Number of dots, rows × columns.
		int dotCount() const { return rows.value() * columns.value(); }
		/// The centres of the dots in the marker frame (z = 0), in dot order.
		std::vector<Eigen::Vector3d> dotCentres() const;
		/// The diameter of dot `index`.
		double diameterOf(int index) const;
		/// Extent of the printed grid along x and y, from the outer edges of the outer dots, mm.
		Eigen::Vector2d size() const;

		bool operator==(const MarkerConfiguration& other) const;
		bool operator!=(const MarkerConfiguration& other) const { return !(*this == other); }
	};
}
