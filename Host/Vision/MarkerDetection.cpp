#include "Vision/MarkerDetection.h"

#include <Lib/SharedImage.h>

#include <Eigen/Geometry>
#include <Eigen/SVD>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>

namespace Vantorel
{
	namespace
	{
		/// A connected set of dark pixels.
		struct Blob
		{
			int label = 0;
			int area = 0;
			int minX = std::numeric_limits<int>::max();
			int minY = std::numeric_limits<int>::max();
			int maxX = -1;
			int maxY = -1;
			Eigen::Vector2d centre = Eigen::Vector2d::Zero();
		};

		/// The image as one grey value per pixel; empty when the image cannot be used.
		std::vector<std::uint8_t> greyValues(const SharedImage& image)
		{
			std::vector<std::uint8_t> grey;
			if (image.pixelType() != SharedImage::PixelType::UInt8 || image.empty() || image.channels() < 1 || image.channels() > 4)
				return grey;
			const int colourChannels = image.channels() == 4 ? 3 : image.channels();
			grey.resize(static_cast<std::size_t>(image.width()) * image.height());
			for (int y = 0; y < image.height(); ++y)
				for (int x = 0; x < image.width(); ++x)
				{
					int sum = 0;
					for (int c = 0; c < colourChannels; ++c)
						sum += image.at(x, y, c);
					grey[static_cast<std::size_t>(y) * image.width() + x] = static_cast<std::uint8_t>((sum + colourChannels / 2) / colourChannels);
				}
			return grey;
		}

		/// The grey image blurred by the binomial kernel 1 4 6 4 1 along both axes (a Gaussian
		/// of one pixel's standard deviation, near enough; edges repeated), rounded back to grey
		/// levels. Pixel noise that would cross a threshold on its own is averaged out over the
		/// neighbourhood, while a dot of a few pixels keeps nearly its full depth.
		std::vector<std::uint8_t> smoothed(const std::vector<std::uint8_t>& grey, int width, int height)
		{
			// Down the columns into one row of sums (up to 16 × 255), then along that row (up to
			// 256 × 255); only the taps past an edge need clamping.
			std::vector<std::uint8_t> result(grey.size());
			std::vector<std::uint16_t> sums(static_cast<std::size_t>(width));
			const auto row = [&](int y) { return grey.data() + static_cast<std::size_t>(std::clamp(y, 0, height - 1)) * width; };
			const auto clampedX = [width](int x) { return std::clamp(x, 0, width - 1); };
			for (int y = 0; y < height; ++y)
			{
				const std::uint8_t *r0 = row(y - 2), *r1 = row(y - 1), *r2 = row(y), *r3 = row(y + 1), *r4 = row(y + 2);
				for (int x = 0; x < width; ++x)
					sums[x] = static_cast<std::uint16_t>(r0[x] + 4 * r1[x] + 6 * r2[x] + 4 * r3[x] + r4[x]);
				std::uint8_t* out = result.data() + static_cast<std::size_t>(y) * width;
				const std::uint16_t* in = sums.data();
				const auto edge = [&](int x) {
					out[x] = static_cast<std::uint8_t>(
						(in[clampedX(x - 2)] + 4u * in[clampedX(x - 1)] + 6u * in[x] + 4u * in[clampedX(x + 1)] + in[clampedX(x + 2)] + 128u) >> 8);
				};
				for (int x = 0; x < std::min(2, width); ++x)
					edge(x);
				for (int x = 2; x < width - 2; ++x)
					out[x] = static_cast<std::uint8_t>((in[x - 2] + 4u * in[x - 1] + 6u * in[x] + 4u * in[x + 1] + in[x + 2] + 128u) >> 8);
				for (int x = std::max(2, width - 2); x < width; ++x)
					edge(x);
			}
			return result;
		}

		/// Otsu's threshold: the grey value that best splits the histogram into two classes.
		int otsuThreshold(const std::vector<std::uint8_t>& grey)
		{
			std::array<double, 256> histogram{};
			for (std::uint8_t value : grey)
				histogram[value] += 1.0;
			const double total = static_cast<double>(grey.size());
			double sumAll = 0.0;
			for (int i = 0; i < 256; ++i)
				sumAll += i * histogram[i];
			double weightLow = 0.0;
			double sumLow = 0.0;
			double best = -1.0;
			int threshold = 0;
			for (int t = 0; t < 256; ++t)
			{
				weightLow += histogram[t];
				if (weightLow == 0.0)
					continue;
				const double weightHigh = total - weightLow;
				if (weightHigh == 0.0)
					break;
				sumLow += t * histogram[t];
				const double meanLow = sumLow / weightLow;
				const double meanHigh = (sumAll - sumLow) / weightHigh;
				const double between = weightLow * weightHigh * (meanLow - meanHigh) * (meanLow - meanHigh);
				if (between > best)
				{
					best = between;
					threshold = t;
				}
			}
			return threshold;
		}

		/// The pixels of the smoothed image that are darker than the mean of their neighbourhood
		/// (a square of `LocalWindowFraction` of the image's shorter side, clipped at the image's
		/// edges) by more than `LocalContrast` grey levels: dots, whatever lies around the board.
		/// The margin keeps the board's own pixels beside an edge to brighter surroundings out,
		/// and smoothed pixel noise far below it.
		constexpr int LocalWindowFraction = 20;
		constexpr int LocalContrast = 15;
		std::vector<std::uint8_t> locallyDark(const std::vector<std::uint8_t>& smooth, int width, int height)
		{
			// Sums over rectangles from an integral image of (width + 1) x (height + 1).
			const std::size_t stride = static_cast<std::size_t>(width) + 1;
			std::vector<std::uint64_t> integral(stride * (static_cast<std::size_t>(height) + 1), 0);
			for (int y = 0; y < height; ++y)
			{
				std::uint64_t row = 0;
				for (int x = 0; x < width; ++x)
				{
					row += smooth[static_cast<std::size_t>(y) * width + x];
					integral[(y + 1) * stride + x + 1] = integral[y * stride + x + 1] + row;
				}
			}
			const int radius = std::max(4, std::min(width, height) / LocalWindowFraction / 2);
			std::vector<std::uint8_t> dark(smooth.size(), 0);
			for (int y = 0; y < height; ++y)
			{
				const int y0 = std::max(0, y - radius), y1 = std::min(height, y + radius + 1);
				for (int x = 0; x < width; ++x)
				{
					const int x0 = std::max(0, x - radius), x1 = std::min(width, x + radius + 1);
					const std::uint64_t sum = integral[y1 * stride + x1] - integral[y0 * stride + x1] - integral[y1 * stride + x0] + integral[y0 * stride + x0];
					const int count = (x1 - x0) * (y1 - y0);
					// value < mean - margin, in integers: value * count + margin * count < sum.
					const std::size_t index = static_cast<std::size_t>(y) * width + x;
					dark[index] = static_cast<std::uint64_t>(smooth[index] + LocalContrast) * static_cast<std::uint64_t>(count) < sum ? 1 : 0;
				}
			}
			return dark;
		}

		double cross2(const Eigen::Vector2d& a, const Eigen::Vector2d& b) { return a.x() * b.y() - a.y() * b.x(); }

		/// Indices of the convex hull's vertices in counter-clockwise order (x right, y up
		/// sense; the order only has to be cyclic here). Collinear points are left out.
		std::vector<int> convexHull(const std::vector<Eigen::Vector2d>& points)
		{
			std::vector<int> order(points.size());
			std::iota(order.begin(), order.end(), 0);
			std::sort(order.begin(), order.end(), [&](int a, int b) {
				return points[a].x() < points[b].x() || (points[a].x() == points[b].x() && points[a].y() < points[b].y());
			});
			if (order.size() < 3)
				return order;
			std::vector<int> hull(2 * order.size());
			std::size_t k = 0;
			for (int index : order)
			{
				while (k >= 2 && cross2(points[hull[k - 1]] - points[hull[k - 2]], points[index] - points[hull[k - 2]]) <= 0.0)
					--k;
				hull[k++] = index;
			}
			for (std::size_t i = order.size() - 1, lower = k + 1; i-- > 0;)
			{
				const int index = order[i];
				while (k >= lower && cross2(points[hull[k - 1]] - points[hull[k - 2]], points[index] - points[hull[k - 2]]) <= 0.0)
					--k;
				hull[k++] = index;
			}
			hull.resize(k - 1);
			return hull;
		}

		/// The homography that maps each `from` point onto its `to` point, least squares over
		/// the algebraic error with both point sets normalised (Hartley); empty when degenerate.
		std::optional<Eigen::Matrix3d> fitHomography(const std::vector<Eigen::Vector2d>& from, const std::vector<Eigen::Vector2d>& to)
		{
			const std::size_t n = from.size();
			if (n < 4 || to.size() != n)
				return std::nullopt;
			const auto normaliser = [n](const std::vector<Eigen::Vector2d>& points) {
				Eigen::Vector2d mean = Eigen::Vector2d::Zero();
				for (const auto& p : points)
					mean += p;
				mean /= static_cast<double>(n);
				double spread = 0.0;
				for (const auto& p : points)
					spread += (p - mean).norm();
				spread /= static_cast<double>(n);
				const double s = spread > 0.0 ? std::sqrt(2.0) / spread : 1.0;
				Eigen::Matrix3d t;
				t << s, 0.0, -s * mean.x(), 0.0, s, -s * mean.y(), 0.0, 0.0, 1.0;
				return t;
			};
			const Eigen::Matrix3d tFrom = normaliser(from);
			const Eigen::Matrix3d tTo = normaliser(to);
			Eigen::MatrixXd a(2 * n, 9);
			for (std::size_t i = 0; i < n; ++i)
			{
				const Eigen::Vector3d p = tFrom * from[i].homogeneous();
				const Eigen::Vector3d q = tTo * to[i].homogeneous();
				const auto r = static_cast<Eigen::Index>(2 * i);
				a.row(r) << -p.x(), -p.y(), -1.0, 0.0, 0.0, 0.0, q.x() * p.x(), q.x() * p.y(), q.x();
				a.row(r + 1) << 0.0, 0.0, 0.0, -p.x(), -p.y(), -1.0, q.y() * p.x(), q.y() * p.y(), q.y();
			}
			const Eigen::JacobiSVD<Eigen::MatrixXd> svd(a, Eigen::ComputeFullV);
			const Eigen::VectorXd h = svd.matrixV().col(8);
			Eigen::Matrix3d normalised;
			normalised << h(0), h(1), h(2), h(3), h(4), h(5), h(6), h(7), h(8);
			const Eigen::Matrix3d result = tTo.inverse() * normalised * tFrom;
			if (!result.allFinite() || std::abs(result(2, 2)) < 1e-300)
				return std::nullopt;
			return Eigen::Matrix3d(result / result(2, 2));
		}

		Eigen::Vector2d apply(const Eigen::Matrix3d& h, const Eigen::Vector2d& p) { return (h * p.homogeneous()).hnormalized(); }

		Eigen::Matrix3d nearestRotation(const Eigen::Matrix3d& m)
		{
			const Eigen::JacobiSVD<Eigen::Matrix3d> svd(m, Eigen::ComputeFullU | Eigen::ComputeFullV);
			Eigen::Matrix3d d = Eigen::Matrix3d::Identity();
			if ((svd.matrixU() * svd.matrixV().transpose()).determinant() < 0.0)
				d(2, 2) = -1.0;
			return svd.matrixU() * d * svd.matrixV().transpose();
		}

		Eigen::Matrix3d expRotation(const Eigen::Vector3d& v)
		{
			const double angle = v.norm();
			if (angle < 1e-300)
				return Eigen::Matrix3d::Identity();
			return Eigen::AngleAxisd(angle, v / angle).toRotationMatrix();
		}
	}

	void MarkerDetection::setCameraParameters(const Eigen::Matrix3d& cameraMatrix, const Eigen::Matrix<double, 5, 1>& distortion)
	{
		m_cameraMatrix = cameraMatrix;
		m_distortion = distortion;
	}

	void MarkerDetection::setMarkerConfiguration(const MarkerConfiguration& configuration) { m_configuration = configuration; }

	Eigen::Vector2d MarkerDetection::project(const Eigen::Vector3d& p) const
	{
		const double x = p.x() / p.z();
		const double y = p.y() / p.z();
		const double r2 = x * x + y * y;
		const double k1 = m_distortion(0), k2 = m_distortion(1), p1 = m_distortion(2), p2 = m_distortion(3), k3 = m_distortion(4);
		const double radial = 1.0 + r2 * (k1 + r2 * (k2 + r2 * k3));
		const double xd = x * radial + 2.0 * p1 * x * y + p2 * (r2 + 2.0 * x * x);
		const double yd = y * radial + p1 * (r2 + 2.0 * y * y) + 2.0 * p2 * x * y;
		return Eigen::Vector2d(m_cameraMatrix(0, 0) * xd + m_cameraMatrix(0, 1) * yd + m_cameraMatrix(0, 2),
			m_cameraMatrix(1, 1) * yd + m_cameraMatrix(1, 2));
	}

	Eigen::Vector2d MarkerDetection::undistort(const Eigen::Vector2d& pixel) const
	{
		const double yd = (pixel.y() - m_cameraMatrix(1, 2)) / m_cameraMatrix(1, 1);
		const double xd = (pixel.x() - m_cameraMatrix(0, 2) - m_cameraMatrix(0, 1) * yd) / m_cameraMatrix(0, 0);
		const double k1 = m_distortion(0), k2 = m_distortion(1), p1 = m_distortion(2), p2 = m_distortion(3), k3 = m_distortion(4);
		// Fixed-point iteration: converges fast for the moderate distortion of real lenses.
		double x = xd;
		double y = yd;
		for (int i = 0; i < 30; ++i)
		{
			const double r2 = x * x + y * y;
			const double radial = 1.0 + r2 * (k1 + r2 * (k2 + r2 * k3));
			const double dx = 2.0 * p1 * x * y + p2 * (r2 + 2.0 * x * x);
			const double dy = p1 * (r2 + 2.0 * y * y) + 2.0 * p2 * x * y;
			const double nx = (xd - dx) / radial;
			const double ny = (yd - dy) / radial;
			const bool settled = std::abs(nx - x) < 1e-15 && std::abs(ny - y) < 1e-15;
			x = nx;
			y = ny;
			if (settled)
				break;
		}
		return Eigen::Vector2d(x, y);
	}

	bool MarkerDetection::detectMarker(const SharedImage& image, SharedImage* output)
	{
		m_points.clear();
		if (output)
			*output = SharedImage();
		if (!m_configuration.isValid() || !m_cameraMatrix.allFinite() || !m_distortion.allFinite() || m_cameraMatrix(0, 0) == 0.0 ||
			m_cameraMatrix(1, 1) == 0.0)
			return false;
		const int width = image.width();
		const int height = image.height();
		if (width < 8 || height < 8)
			return false;
		const std::vector<std::uint8_t> grey = greyValues(image);
		if (grey.empty())
			return false;

		// The dots are found on a smoothed copy: on raw pixels, noise alone splits a nearly
		// uniform background into two classes when the dots cover little of the image, and
		// noisy rims make the blobs ragged. Their centres are measured on the raw pixels.
		const std::vector<std::uint8_t> smooth = smoothed(grey, width, height);
		const int threshold = otsuThreshold(smooth);
		double darkSum = 0.0, lightSum = 0.0;
		std::size_t darkCount = 0;
		for (std::uint8_t value : smooth)
		{
			if (value <= threshold)
			{
				darkSum += value;
				++darkCount;
			}
			else
				lightSum += value;
		}
		if (darkCount == 0 || darkCount == grey.size())
			return false;
		const double darkLevel = darkSum / static_cast<double>(darkCount);
		const double lightLevel = lightSum / static_cast<double>(grey.size() - darkCount);
		// No contrast worth the name is noise, not dots; otherwise one threshold for the whole
		// image finds the dots when the board is the image's light class. When it is not (a
		// board in brighter surroundings falls dark with its dots; in surroundings between the
		// dots and the board the threshold can fall anywhere), the dots are found against their
		// own neighbourhood.
		if (lightLevel - darkLevel >= 20.0)
		{
			std::vector<std::uint8_t> dark(smooth.size());
			for (std::size_t i = 0; i < smooth.size(); ++i)
				dark[i] = smooth[i] <= threshold ? 1 : 0;
			if (findDots(grey, dark, width, height))
				return drawn(grey, width, height, output);
		}
		if (findDots(grey, locallyDark(smooth, width, height), width, height))
			return drawn(grey, width, height, output);
		return false;
	}

	bool MarkerDetection::findDots(const std::vector<std::uint8_t>& grey, const std::vector<std::uint8_t>& dark, int width, int height)
	{
		// Connected dark regions (8-neighbourhood).
		std::vector<int> labels(grey.size(), 0);
		std::vector<Blob> blobs;
		std::vector<int> stack;
		for (int y = 0; y < height; ++y)
			for (int x = 0; x < width; ++x)
			{
				const std::size_t start = static_cast<std::size_t>(y) * width + x;
				if (!dark[start] || labels[start] != 0)
					continue;
				Blob blob;
				blob.label = static_cast<int>(blobs.size()) + 1;
				labels[start] = blob.label;
				stack.assign(1, static_cast<int>(start));
				while (!stack.empty())
				{
					const int at = stack.back();
					stack.pop_back();
					const int px = at % width;
					const int py = at / width;
					++blob.area;
					blob.minX = std::min(blob.minX, px);
					blob.maxX = std::max(blob.maxX, px);
					blob.minY = std::min(blob.minY, py);
					blob.maxY = std::max(blob.maxY, py);
					for (int dy = -1; dy <= 1; ++dy)
						for (int dx = -1; dx <= 1; ++dx)
						{
							const int nx = px + dx;
							const int ny = py + dy;
							if (nx < 0 || ny < 0 || nx >= width || ny >= height)
								continue;
							const std::size_t next = static_cast<std::size_t>(ny) * width + nx;
							if (dark[next] && labels[next] == 0)
							{
								labels[next] = blob.label;
								stack.push_back(static_cast<int>(next));
							}
						}
				}
				blobs.push_back(blob);
			}

		// Dots lie wholly inside the image and are neither specks nor large dark areas.
		std::vector<Blob> candidates;
		for (const Blob& blob : blobs)
			if (blob.area >= 4 && blob.minX > 0 && blob.minY > 0 && blob.maxX < width - 1 && blob.maxY < height - 1 &&
				blob.area < static_cast<int>(grey.size() / 8))
				candidates.push_back(blob);
		const auto expected = static_cast<std::size_t>(m_configuration.dotCount());
		if (candidates.size() < expected)
			return false;
		if (candidates.size() > expected)
		{
			std::vector<int> areas;
			for (const Blob& blob : candidates)
				areas.push_back(blob.area);
			std::nth_element(areas.begin(), areas.begin() + static_cast<long>(areas.size() / 2), areas.end());
			const double median = areas[areas.size() / 2];
			candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
								 [median](const Blob& blob) { return blob.area < median / 4.0 || blob.area > median * 6.0; }),
				candidates.end());
			if (candidates.size() != expected)
				return false;
		}

		// Sub-pixel centres: the centroid of darkness, each pixel weighing by how much darker
		// it is than the background right around its dot, so that an anti-aliased rim pixel
		// counts by its coverage. The pixels weighed are the blob and a band of one pixel around
		// it: on the smoothed image the thresholded edge lies within a fraction of a pixel of the
		// true one, so the band holds the whole rim, and a wider one would only add noise. The
		// background level is the median of a ring outside the band. Weights are not clipped at
		// zero: background noise in the band then adds no bias, only a little spread.
		constexpr int band = 1;
		constexpr int ring = 3;
		std::vector<int> distance;
		std::vector<std::uint8_t> ringValues;
		for (Blob& blob : candidates)
		{
			const int bx0 = std::max(0, blob.minX - band - ring), bx1 = std::min(width - 1, blob.maxX + band + ring);
			const int by0 = std::max(0, blob.minY - band - ring), by1 = std::min(height - 1, blob.maxY + band + ring);
			const int boxWidth = bx1 - bx0 + 1, boxHeight = by1 - by0 + 1;
			// Chessboard distance from the blob, in two passes over its box.
			constexpr int far = band + ring + 1;
			distance.assign(static_cast<std::size_t>(boxWidth) * boxHeight, far);
			const auto at = [&](int x, int y) -> int& { return distance[static_cast<std::size_t>(y - by0) * boxWidth + (x - bx0)]; };
			for (int y = by0; y <= by1; ++y)
				for (int x = bx0; x <= bx1; ++x)
				{
					if (labels[static_cast<std::size_t>(y) * width + x] == blob.label)
					{
						at(x, y) = 0;
						continue;
					}
					int d = at(x, y);
					if (x > bx0)
						d = std::min(d, at(x - 1, y) + 1);
					if (y > by0)
					{
						d = std::min(d, at(x, y - 1) + 1);
						if (x > bx0)
							d = std::min(d, at(x - 1, y - 1) + 1);
						if (x < bx1)
							d = std::min(d, at(x + 1, y - 1) + 1);
					}
					at(x, y) = std::min(d, far);
				}
			for (int y = by1; y >= by0; --y)
				for (int x = bx1; x >= bx0; --x)
				{
					int d = at(x, y);
					if (x < bx1)
						d = std::min(d, at(x + 1, y) + 1);
					if (y < by1)
					{
						d = std::min(d, at(x, y + 1) + 1);
						if (x < bx1)
							d = std::min(d, at(x + 1, y + 1) + 1);
						if (x > bx0)
							d = std::min(d, at(x - 1, y + 1) + 1);
					}
					at(x, y) = d;
				}
			ringValues.clear();
			for (int y = by0; y <= by1; ++y)
				for (int x = bx0; x <= bx1; ++x)
				{
					const std::size_t index = static_cast<std::size_t>(y) * width + x;
					if (at(x, y) > band && at(x, y) <= band + ring && labels[index] == 0)
						ringValues.push_back(grey[index]);
				}
			if (ringValues.empty())
				return false;
			const auto middle = ringValues.begin() + static_cast<long>(ringValues.size() / 2);
			std::nth_element(ringValues.begin(), middle, ringValues.end());
			const double background = *middle;
			double sum = 0.0;
			Eigen::Vector2d weighted = Eigen::Vector2d::Zero();
			for (int y = by0; y <= by1; ++y)
				for (int x = bx0; x <= bx1; ++x)
				{
					const std::size_t index = static_cast<std::size_t>(y) * width + x;
					if (at(x, y) > band || (labels[index] != 0 && labels[index] != blob.label))
						continue;
					const double w = background - grey[index];
					sum += w;
					weighted += w * Eigen::Vector2d(x, y);
				}
			if (!(sum > 0.0))
				return false;
			blob.centre = weighted / sum;
		}

		// The orientation dot is the largest blob, clearly larger than the next one.
		std::vector<int> bySize(candidates.size());
		std::iota(bySize.begin(), bySize.end(), 0);
		std::sort(bySize.begin(), bySize.end(), [&](int a, int b) { return candidates[a].area > candidates[b].area; });
		if (candidates[bySize[0]].area < 1.15 * candidates[bySize[1]].area)
			return false;
		const int mark = bySize[0];

		std::vector<Eigen::Vector2d> normalised;
		normalised.reserve(candidates.size());
		for (const Blob& blob : candidates)
			normalised.push_back(undistort(blob.centre));
		if (std::any_of(normalised.begin(), normalised.end(), [](const Eigen::Vector2d& p) { return !p.allFinite(); }))
			return false;

		// The grid's corners are the hull vertices where the hull turns; the dots between them
		// lie (nearly) on the hull's edges and hardly turn it.
		const std::vector<int> hull = convexHull(normalised);
		if (hull.size() < 4)
			return false;
		std::vector<std::pair<double, int>> turns;
		for (std::size_t i = 0; i < hull.size(); ++i)
		{
			const Eigen::Vector2d& previous = normalised[hull[(i + hull.size() - 1) % hull.size()]];
			const Eigen::Vector2d& here = normalised[hull[i]];
			const Eigen::Vector2d& next = normalised[hull[(i + 1) % hull.size()]];
			const Eigen::Vector2d in = (here - previous).normalized();
			const Eigen::Vector2d out = (next - here).normalized();
			turns.emplace_back(std::atan2(std::abs(cross2(in, out)), in.dot(out)), static_cast<int>(i));
		}
		std::sort(turns.begin(), turns.end(), std::greater<>());
		std::array<int, 4> cornerPlaces{turns[0].second, turns[1].second, turns[2].second, turns[3].second};
		std::sort(cornerPlaces.begin(), cornerPlaces.end());
		std::array<int, 4> corners{};
		for (int i = 0; i < 4; ++i)
			corners[i] = hull[cornerPlaces[i]];
		const auto markCorner = std::find(corners.begin(), corners.end(), mark);
		if (markCorner == corners.end())
			return false;
		const int m = static_cast<int>(markCorner - corners.begin());
		const int before = corners[(m + 3) % 4];
		const int after = corners[(m + 1) % 4];
		const int opposite = corners[(m + 2) % 4];
		// The printed side faces the camera, so x × y of the marker points away from it: in the
		// image (x right, y down) the marker's x direction turns negatively into its y direction.
		const bool beforeIsX = cross2(normalised[before] - normalised[mark], normalised[after] - normalised[mark]) < 0.0;
		const int xEnd = beforeIsX ? before : after;
		const int yEnd = beforeIsX ? after : before;

		const int rows = m_configuration.rows;
		const int columns = m_configuration.columns;
		const auto gridToImage = fitHomography(
			{Eigen::Vector2d(0, 0), Eigen::Vector2d(columns - 1, 0), Eigen::Vector2d(0, rows - 1), Eigen::Vector2d(columns - 1, rows - 1)},
			{normalised[mark], normalised[xEnd], normalised[yEnd], normalised[opposite]});
		if (!gridToImage)
			return false;

		std::vector<int> assigned(candidates.size(), -1);
		std::vector<Eigen::Vector2d> ordered;
		ordered.reserve(expected);
		for (int r = 0; r < rows; ++r)
			for (int c = 0; c < columns; ++c)
			{
				const Eigen::Vector2d predicted = apply(*gridToImage, Eigen::Vector2d(c, r));
				const double spacing = std::min((apply(*gridToImage, Eigen::Vector2d(c + 1, r)) - predicted).norm(),
					(apply(*gridToImage, Eigen::Vector2d(c, r + 1)) - predicted).norm());
				int best = -1;
				double bestDistance = std::numeric_limits<double>::infinity();
				for (std::size_t i = 0; i < normalised.size(); ++i)
				{
					const double distance = (normalised[i] - predicted).norm();
					if (distance < bestDistance)
					{
						bestDistance = distance;
						best = static_cast<int>(i);
					}
				}
				if (best < 0 || assigned[best] >= 0 || !(bestDistance < 0.35 * spacing))
					return false;
				assigned[best] = r * columns + c;
				ordered.push_back(candidates[best].centre);
			}
		m_points = std::move(ordered);
		return true;
	}

	bool MarkerDetection::drawn(const std::vector<std::uint8_t>& grey, int width, int height, SharedImage* output) const
	{
		if (output)
		{
			*output = SharedImage(width, height, 1);
			std::copy(grey.begin(), grey.end(), output->data());
			for (const Eigen::Vector2d& p : m_points)
			{
				const int x = static_cast<int>(std::lround(p.x()));
				const int y = static_cast<int>(std::lround(p.y()));
				if (x >= 0 && y >= 0 && x < width && y < height)
					output->at(x, y, 0) = 255;
			}
		}
		return true;
	}

	Eigen::Matrix4d MarkerDetection::pose(double* meanReprojectionError, std::vector<Eigen::Vector2d>* imagePoints)
	{
		if (imagePoints)
			*imagePoints = m_points;
		const Eigen::Matrix4d none = Eigen::Matrix4d::Zero();
		const std::vector<Eigen::Vector3d> dots = m_configuration.dotCentres();
		if (m_points.empty() || m_points.size() != dots.size())
			return none;

		std::vector<Eigen::Vector2d> plane;
		std::vector<Eigen::Vector2d> normalised;
		for (std::size_t i = 0; i < dots.size(); ++i)
		{
			plane.push_back(dots[i].head<2>());
			normalised.push_back(undistort(m_points[i]));
		}
		const auto homography = fitHomography(plane, normalised);
		if (!homography)
			return none;

		// H ~ [r1 r2 t] for normalised image coordinates; the marker lies in front of the camera.
		const Eigen::Matrix3d& h = *homography;
		double lambda = 2.0 / (h.col(0).norm() + h.col(1).norm());
		if (h(2, 2) * lambda < 0.0)
			lambda = -lambda;
		Eigen::Matrix3d rotation;
		rotation.col(0) = lambda * h.col(0);
		rotation.col(1) = lambda * h.col(1);
		rotation.col(2) = rotation.col(0).cross(rotation.col(1));
		rotation = nearestRotation(rotation);
		Eigen::Vector3d translation = lambda * h.col(2);

		const auto residuals = [&](const Eigen::Matrix3d& r, const Eigen::Vector3d& t, Eigen::VectorXd& out) {
			out.resize(static_cast<Eigen::Index>(2 * dots.size()));
			for (std::size_t i = 0; i < dots.size(); ++i)
			{
				const Eigen::Vector3d p = r * dots[i] + t;
				if (!(p.z() > 0.0))
					return false;
				out.segment<2>(static_cast<Eigen::Index>(2 * i)) = project(p) - m_points[i];
			}
			return out.allFinite();
		};

		// Gauss–Newton with a Levenberg damping on the six pose parameters (rotation vector
		// increment on the left, translation), derivatives by forward differences.
		Eigen::VectorXd current;
		if (!residuals(rotation, translation, current))
			return none;
		double cost = current.squaredNorm();
		double damping = 1e-6;
		Eigen::MatrixXd jacobian(current.size(), 6);
		Eigen::VectorXd moved;
		for (int iteration = 0; iteration < 50; ++iteration)
		{
			for (int k = 0; k < 6; ++k)
			{
				Eigen::Matrix3d r = rotation;
				Eigen::Vector3d t = translation;
				const double step = k < 3 ? 1e-7 : 1e-6 * std::max(1.0, translation.norm());
				if (k < 3)
					r = expRotation(Eigen::Vector3d::Unit(k) * step) * rotation;
				else
					t(k - 3) += step;
				if (!residuals(r, t, moved))
					return none;
				jacobian.col(k) = (moved - current) / step;
			}
			const Eigen::Matrix<double, 6, 6> normal = jacobian.transpose() * jacobian;
			const Eigen::Matrix<double, 6, 1> gradient = jacobian.transpose() * current;
			bool improved = false;
			for (int attempt = 0; attempt < 10 && !improved; ++attempt)
			{
				Eigen::Matrix<double, 6, 6> damped = normal;
				damped.diagonal() *= 1.0 + damping;
				const Eigen::Matrix<double, 6, 1> delta = -damped.ldlt().solve(gradient);
				const Eigen::Matrix3d r = expRotation(delta.head<3>()) * rotation;
				const Eigen::Vector3d t = translation + delta.tail<3>();
				if (delta.allFinite() && residuals(r, t, moved) && moved.squaredNorm() <= cost)
				{
					const double gain = cost - moved.squaredNorm();
					rotation = r;
					translation = t;
					current = moved;
					cost = current.squaredNorm();
					damping = std::max(damping / 10.0, 1e-9);
					improved = true;
					if (gain <= 1e-14 * std::max(cost, 1e-12))
						iteration = 50;
				}
				else
					damping *= 10.0;
			}
			if (!improved)
				break;
		}

		double sum = 0.0;
		for (std::size_t i = 0; i < dots.size(); ++i)
			sum += current.segment<2>(static_cast<Eigen::Index>(2 * i)).norm();
		Eigen::Matrix4d result = Eigen::Matrix4d::Identity();
		result.topLeftCorner<3, 3>() = rotation;
		result.topRightCorner<3, 1>() = translation;
		if (!result.allFinite())
			return none;
		if (meanReprojectionError)
			*meanReprojectionError = sum / static_cast<double>(dots.size());
		return result;
	}
}
