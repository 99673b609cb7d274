/*
 * Renders a dot-grid marker as a grey image by casting rays from pixels through the inverted lens
 * model onto the marker plane and measuring how much of each pixel the dots cover. The image
 * starts in the light grey, the surroundings are painted next if requested, then the dots, and
 * noise comes last. Projected outlines limit the costly rays to the pixels that need them. The
 * lens model's two directions, project and normalised, share one distortion function and so agree
 * with each other.
 */
#include "Support/SyntheticMarkerImage.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <random>
#include <vector>

namespace Vantorel::Testing
{
	namespace
	{
		constexpr double kPi = 3.14159265358979323846;

		// Entries 0, 1 and 4 are the radial terms for r², r⁴ and r⁶; entries 2 and 3 are the
		// tangential ones. With the standard camera, (0.5, 0) has r² = 0.25 and radial factor 1 -
		// 0.025 + 0.000625 = 0.975625, so x becomes 0.4878 and lands at pixel column 612.7.
		Eigen::Vector2d distort(const Eigen::Matrix<double, 5, 1>& k, const Eigen::Vector2d& p)
		{
			const double x = p.x(), y = p.y(), r2 = x * x + y * y;
			const double radial = 1.0 + k(0) * r2 + k(1) * r2 * r2 + k(4) * r2 * r2 * r2;
			return Eigen::Vector2d(x * radial + 2.0 * k(2) * x * y + k(3) * (r2 + 2.0 * x * x),
				y * radial + k(2) * (r2 + 2.0 * y * y) + 2.0 * k(3) * x * y);
		}
	}

	SyntheticCamera SyntheticCamera::standard()
	{
		SyntheticCamera camera;
		camera.cameraMatrix << 600.0, 0.0, 320.0, 0.0, 600.0, 240.0, 0.0, 0.0, 1.0;
		camera.distortion << -0.1, 0.01, 0.0, 0.0, 0.0;
		return camera;
	}

	Eigen::Vector2d SyntheticCamera::project(const Eigen::Vector3d& point) const
	{
		// The point must have z > 0: the division would mirror a point behind the camera into the
		// image. renderMarker checks this before each call.
		const Eigen::Vector2d d = distort(distortion, point.head<2>() / point.z());
		return (cameraMatrix * d.homogeneous()).head<2>();
	}

	Eigen::Vector2d SyntheticCamera::normalised(const Eigen::Vector2d& pixel) const
	{
		const Eigen::Vector2d target = (cameraMatrix.inverse() * pixel.homogeneous()).head<2>();
		// The distortion has no closed inverse here, so the search starts at the distorted point
		// itself, which is exact when all coefficients are zero. If 20 steps do not reach the
		// tolerance, the last iterate is returned.
		Eigen::Vector2d p = target;
		for (int i = 0; i < 20; ++i)
		{
			// Newton with a forward-difference Jacobian of the distortion.
			const Eigen::Vector2d f = distort(distortion, p) - target;
			if (f.norm() < 1e-14)
				break;
			Eigen::Matrix2d j;
			const double h = 1e-7;
			j.col(0) = (distort(distortion, p + Eigen::Vector2d(h, 0.0)) - distort(distortion, p)) / h;
			j.col(1) = (distort(distortion, p + Eigen::Vector2d(0.0, h)) - distort(distortion, p)) / h;
			p -= j.inverse() * f;
		}
		return p;
	}

	std::shared_ptr<SharedImage> renderMarker(const SyntheticCamera& camera, const MarkerConfiguration& marker,
		const Eigen::Matrix4d& camera_T_marker, const MarkerRendering& rendering)
	{
		auto image = std::make_shared<SharedImage>(camera.width, camera.height, 1);
		const Eigen::Matrix3d r = camera_T_marker.topLeftCorner<3, 3>();
		const Eigen::Vector3d t = camera_T_marker.topRightCorner<3, 1>();
		const Eigen::Vector3d normal = r.col(2);
		const double spacing = marker.spacing;
		const int rows = marker.rows;
		const int columns = marker.columns;
		// The marker frame's origin is the middle of the grid: 7 columns at 10 mm spacing run from
		// -30 to 30.
		const double x0 = -0.5 * (columns - 1) * spacing;
		const double y0 = -0.5 * (rows - 1) * spacing;
		const double largestRadius = 0.5 * std::max(marker.dotDiameter.value(), marker.orientationDotDiameter.value());
		const int samples = std::max(1, rendering.samples);
		// Blends linearly from light at coverage 0 to dark at 1: with light 200 and dark 40, a
		// quarter covered gives 160.
		const auto grey = [&](double coverage) {
			return static_cast<std::uint8_t>(std::clamp(std::lround(rendering.light + (rendering.dark - rendering.light) * coverage), 0L, 255L));
		};
		std::fill(image->data(), image->data() + image->valueCount(), grey(0.0));
		// Outside the board the plane has the surroundings' grey level.
		const Eigen::Vector2d boardHalf = 0.5 * marker.size() + Eigen::Vector2d::Constant(rendering.boardMargin);
		const auto onBoard = [&](const Eigen::Vector2d& m) { return std::abs(m.x()) <= boardHalf.x() && std::abs(m.y()) <= boardHalf.y(); };
		const auto surroundingsGrey = static_cast<std::uint8_t>(std::clamp(std::lround(rendering.surroundings.value_or(0.0)), 0L, 255L));

		// The point of the marker plane (marker frame, z dropped) that a pixel position sees.
		const auto onPlane = [&](const Eigen::Vector2d& pixel) -> std::optional<Eigen::Vector2d> {
			// The ray has z = 1, so the factor along is the depth of the hit. A marker facing the
			// camera at 400 mm and the ray (0.1, 0, 1) give along = 400 and the plane point (40,
			// 0). The normal's sign cancels in the quotient, so the plane is hit from either side.
			const Eigen::Vector3d ray = camera.normalised(pixel).homogeneous();
			const double along = normal.dot(t) / normal.dot(ray);
			// Rejects hits behind the camera and rays parallel to the plane, whose quotient is
			// infinite or NaN.
			if (!(along > 0.0) || !std::isfinite(along))
				return std::nullopt;
			return Eigen::Vector2d((r.transpose() * (along * ray - t)).head<2>());
		};
		if (rendering.surroundings)
		{
			// Only pixels inside the board's projected outline can see the board; each pixel
			// takes the grey of what its centre sees (the board's edge is not anti-aliased).
			Eigen::Vector2d boardLow(camera.width, camera.height), boardHigh(0.0, 0.0);
			bool behind = false;
			for (int i = 0; i <= 40; ++i)
			{
				const double f = -1.0 + 2.0 * i / 40.0;
				for (const Eigen::Vector2d& m : {Eigen::Vector2d(f * boardHalf.x(), -boardHalf.y()), Eigen::Vector2d(f * boardHalf.x(), boardHalf.y()),
						 Eigen::Vector2d(-boardHalf.x(), f * boardHalf.y()), Eigen::Vector2d(boardHalf.x(), f * boardHalf.y())})
				{
					const Eigen::Vector3d inCamera = r * Eigen::Vector3d(m.x(), m.y(), 0.0) + t;
					if (!(inCamera.z() > 0.0))
					{
						behind = true;
						continue;
					}
					const Eigen::Vector2d pixel = camera.project(inCamera);
					boardLow = boardLow.cwiseMin(pixel);
					boardHigh = boardHigh.cwiseMax(pixel);
				}
			}
			// A corner or edge point behind the camera has no usable projection, so the bounds say
			// nothing and the whole image is tested.
			if (behind)
			{
				boardLow.setZero();
				boardHigh = Eigen::Vector2d(camera.width, camera.height);
			}
			// The extra pixels allow for edges that bulge between the sampled outline points.
			const int bx0 = std::max(0, static_cast<int>(std::floor(boardLow.x())) - 2);
			const int by0 = std::max(0, static_cast<int>(std::floor(boardLow.y())) - 2);
			const int bx1 = std::min(camera.width - 1, static_cast<int>(std::ceil(boardHigh.x())) + 2);
			const int by1 = std::min(camera.height - 1, static_cast<int>(std::ceil(boardHigh.y())) + 2);
			for (int y = 0; y < camera.height; ++y)
				for (int x = 0; x < camera.width; ++x)
				{
					const bool inside = x >= bx0 && x <= bx1 && y >= by0 && y <= by1;
					if (!inside)
					{
						image->at(x, y, 0) = surroundingsGrey;
						continue;
					}
					const auto m = onPlane(Eigen::Vector2d(x, y));
					if (!m || !onBoard(*m))
						image->at(x, y, 0) = surroundingsGrey;
				}
		}
		// The nearest dot of a plane point: its distance from the dot's centre and its radius.
		const auto nearestDot = [&](const Eigen::Vector2d& m) {
			// Clamping assigns points outside the grid to a border dot, so a distance always
			// exists. With x0 = -30 and spacing 10, x = -12 rounds from 1.8 to column 2 at -10, a
			// distance of 2. Dot (0, 0) has a diameter of its own.
			const int c = std::clamp(static_cast<int>(std::lround((m.x() - x0) / spacing)), 0, columns - 1);
			const int row = std::clamp(static_cast<int>(std::lround((m.y() - y0) / spacing)), 0, rows - 1);
			const double radius = 0.5 * ((row == 0 && c == 0) ? marker.orientationDotDiameter : marker.dotDiameter);
			return std::make_pair(std::hypot(m.x() - (x0 + c * spacing), m.y() - (y0 + row * spacing)), radius);
		};

		// Only the pixels around the marker's outline need rays; the edges are sampled densely,
		// since the distortion bends them.
		const Eigen::Vector2d half = 0.5 * marker.size() + Eigen::Vector2d(5.0, 5.0);
		Eigen::Vector2d low(camera.width, camera.height), high(0.0, 0.0);
		for (int i = 0; i <= 40; ++i)
		{
			const double f = -1.0 + 2.0 * i / 40.0;
			for (const Eigen::Vector2d& m : {Eigen::Vector2d(f * half.x(), -half.y()), Eigen::Vector2d(f * half.x(), half.y()),
					 Eigen::Vector2d(-half.x(), f * half.y()), Eigen::Vector2d(half.x(), f * half.y())})
			{
				const Eigen::Vector3d inCamera = r * Eigen::Vector3d(m.x(), m.y(), 0.0) + t;
				if (!(inCamera.z() > 0.0))
				{
					// Later points can only widen these bounds, so the full image stays selected
					// without a flag.
					low.setZero();
					high = Eigen::Vector2d(camera.width, camera.height);
					continue;
				}
				const Eigen::Vector2d pixel = camera.project(inCamera);
				low = low.cwiseMin(pixel);
				high = high.cwiseMax(pixel);
			}
		}
		const int x0Pixel = std::max(0, static_cast<int>(std::floor(low.x())) - 3);
		const int y0Pixel = std::max(0, static_cast<int>(std::floor(low.y())) - 3);
		const int x1Pixel = std::min(camera.width - 1, static_cast<int>(std::ceil(high.x())) + 3);
		const int y1Pixel = std::min(camera.height - 1, static_cast<int>(std::ceil(high.y())) + 3);
		if (x0Pixel <= x1Pixel && y0Pixel <= y1Pixel)
		{
			// The plane points of the pixels' corners, two rows at a time: a pixel whose corners
			// all lie well inside one dot, or well away from every dot, is covered wholly or not
			// at all, and needs no more rays.
			const auto cornerRow = [&](int y) {
				// Integer coordinates are pixel centres, so corners lie half a pixel off. A row
				// holds one corner more than it has pixels, which makes above[i + 1] valid for the
				// last pixel.
				std::vector<std::optional<Eigen::Vector2d>> corners;
				for (int x = x0Pixel; x <= x1Pixel + 1; ++x)
					corners.push_back(onPlane(Eigen::Vector2d(x - 0.5, y - 0.5)));
				return corners;
			};
			std::vector<std::optional<Eigen::Vector2d>> above = cornerRow(y0Pixel);
			for (int y = y0Pixel; y <= y1Pixel; ++y)
			{
				const std::vector<std::optional<Eigen::Vector2d>> below = cornerRow(y + 1);
				for (int x = x0Pixel; x <= x1Pixel; ++x)
				{
					const std::size_t i = static_cast<std::size_t>(x - x0Pixel);
					const std::optional<Eigen::Vector2d> quad[4] = {above[i], above[i + 1], below[i], below[i + 1]};
					if (std::all_of(std::begin(quad), std::end(quad), [](const auto& q) { return q.has_value(); }))
					{
						const Eigen::Vector2d centre = 0.25 * (*quad[0] + *quad[1] + *quad[2] + *quad[3]);
						double reach = 0.0;
						for (const auto& q : quad)
							reach = std::max(reach, (*q - centre).norm());
						reach *= 1.25; // room for the pixel's sides bending between its corners
						const auto [distance, radius] = nearestDot(centre);
						// The reach is the radius of a circle around the whole pixel. For a dot of
						// radius 3 and a reach of 0.5, a distance of 2.4 is fully dark, 3.1 goes
						// on to sampling, and 3.6 is skipped below if no dot is larger.
						if (distance + reach < radius)
						{
							image->at(x, y, 0) = grey(1.0);
							continue;
						}
						// The largest radius is used because the pixel may also touch a
						// neighbouring, larger dot. The skipped pixel keeps the grey painted
						// earlier.
						if (distance - reach > largestRadius)
							continue;
					}
					int covered = 0;
					for (int sy = 0; sy < samples; ++sy)
						for (int sx = 0; sx < samples; ++sx)
						{
							// Samples sit at the centres of equal sub-squares: four per side lie
							// at -0.375, -0.125, 0.125 and 0.375 from the pixel's centre.
							const auto m = onPlane(Eigen::Vector2d(x - 0.5 + (sx + 0.5) / samples, y - 0.5 + (sy + 0.5) / samples));
							if (!m)
								continue;
							// Unlike nearestDot, this does not clamp: a sample whose nearest grid
							// position is outside the grid counts as uncovered.
							const int c = static_cast<int>(std::lround((m->x() - x0) / spacing));
							const int row = static_cast<int>(std::lround((m->y() - y0) / spacing));
							if (c < 0 || row < 0 || c >= columns || row >= rows)
								continue;
							const double radius = 0.5 * ((row == 0 && c == 0) ? marker.orientationDotDiameter : marker.dotDiameter);
							if (std::hypot(m->x() - (x0 + c * spacing), m->y() - (y0 + row * spacing)) <= radius)
								++covered;
						}
					// Samples that missed the plane or the grid still count in the divisor: 4
					// covered of 16 give a coverage of 0.25.
					image->at(x, y, 0) = grey(static_cast<double>(covered) / (samples * samples));
				}
				// The lower corners of this row are the upper ones of the next, so each corner's
				// ray is solved once.
				above = below;
			}
		}

		if (rendering.noiseSigma > 0.0)
		{
			// Box–Muller on the generator's raw numbers, so that the noise does not depend on the
			// standard library's distributions.
			std::mt19937 random(rendering.noiseSeed);
			// The half step keeps the result strictly between 0 and 1 for every 32-bit number, so
			// the logarithm below stays finite.
			const auto uniform = [&random] { return (static_cast<double>(random()) + 0.5) / 4294967296.0; };
			for (std::size_t i = 0; i < image->valueCount(); ++i)
			{
				const double noise = rendering.noiseSigma * std::sqrt(-2.0 * std::log(uniform())) * std::cos(2.0 * kPi * uniform());
				// Noise is added to the already rounded grey and clamped again, so very dark or
				// light areas show less than the full spread.
				image->data()[i] = static_cast<std::uint8_t>(std::clamp(std::lround(image->data()[i] + noise), 0L, 255L));
			}
		}
		return image;
	}

	std::shared_ptr<SharedImage> renderMarker(const SyntheticCamera& camera, const MarkerConfiguration& marker,
		const Eigen::Matrix4d& camera_T_marker, int samples)
	{
		MarkerRendering rendering;
		// The other settings keep their defaults.
		rendering.samples = samples;
		return renderMarker(camera, marker, camera_T_marker, rendering);
	}

	Eigen::Matrix4d markerFacingCamera(double distance, double spin, double tilt, double tiltAxis, double dx, double dy)
	{
		// Facing the camera: the marker's z axis points back at it (a half turn about x).
		const Eigen::Matrix3d facing = Eigen::AngleAxisd(kPi, Eigen::Vector3d::UnitX()).toRotationMatrix();
		const Eigen::Vector3d axis(std::cos(tiltAxis * kPi / 180.0), std::sin(tiltAxis * kPi / 180.0), 0.0);
		Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
		// Read from right to left: spin about the marker's own z axis, the half turn, then the
		// tilt about an axis in the camera's xy plane. Angles are in degrees; a tilt of 30 about
		// axis 0 turns the marker's normal from (0, 0, -1) to (0, 0.5, -0.866).
		pose.topLeftCorner<3, 3>() = Eigen::AngleAxisd(tilt * kPi / 180.0, axis).toRotationMatrix() * facing *
			Eigen::AngleAxisd(spin * kPi / 180.0, Eigen::Vector3d::UnitZ()).toRotationMatrix();
		// Set apart from the rotations, so the marker's centre stays at this point whatever the
		// spin and tilt.
		pose.topRightCorner<3, 1>() = Eigen::Vector3d(dx, dy, distance);
		return pose;
	}
}
