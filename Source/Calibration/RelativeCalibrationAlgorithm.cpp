/*
 * Estimates the rotation, translation and scale between two pose sequences from the translations
 * of their frame-to-frame motions. The sequences are given directly, or one is detected from
 * marker images and the other is the tracking stream stored with them, reduced to the same frames.
 * `compute` prepares `ts1` and `ts2`, and `computeImpl` turns them into motions, bars unusable
 * ones, tests whether the rest determine a rotation, and then fits twice: with scale and rigidly.
 * The motion lists and the usability flags are shared state, so these steps depend on their order.
 * Success is reported only after the validation step has also passed.
 */
#include "Calibration/RelativeCalibrationAlgorithm.h"

#include <Core/Log.h>
#include <Core/Math.h>
#include <Core/RigidTransform.h>
#include <Lib/CameraCalibrationDataComponent.h>
#include <Lib/SharedImageSet.h>
#include <Lib/TrackingSequence.h>
#include <Vision/MarkerDetection.h>

#include <Eigen/SVD>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace Vantorel::Robotics
{
	namespace
	{
		/// Every message of the algorithm goes out without a category.
		const char* const kCategory = "";
		const char* const kLogName = "relative_calibration_validation_log.txt";
		const char* const kHyphens = "---------------------------------------";
		// True when no entry exceeds 1e-12 in size. A proper pose never qualifies, because its
		// bottom right entry is 1.
		bool isZero(const Eigen::Matrix4d& m) { return m.cwiseAbs().maxCoeff() <= 1e-12; }

		/// The rigid inverse: transposed rotation, translation −Rᵀt.
		Eigen::Isometry3d rigidInverse(const Eigen::Isometry3d& t)
		{
			// Correct only while the linear part is a rotation, whose transpose is its inverse.
			// Example: no rotation and translation (10, 0, 0) give translation (−10, 0, 0).
			Eigen::Isometry3d inverse = Eigen::Isometry3d::Identity();
			inverse.linear() = t.linear().transpose();
			inverse.translation() = -(t.linear().transpose() * t.translation());
			return inverse;
		}

		Eigen::Isometry3d toIsometry(const Eigen::Matrix4d& m)
		{
			// Copies all 16 entries without testing them, so a non-rigid matrix passes through;
			// `markUnusableMotions` later bars the motions built from it.
			Eigen::Isometry3d t;
			t.matrix() = m;
			return t;
		}
	}

	// Example: 1, 2, 3, 10 give mean 4, rmse √(114/4) ≈ 5.34, median 3 and max 10. An empty input
	// returns the default-constructed statistics, which avoids dividing by zero.
	ErrorStatistics ErrorStatistics::of(const std::vector<double>& values)
	{
		ErrorStatistics s;
		if (values.empty())
			return s;
		const double n = static_cast<double>(values.size());
		double sum = 0.0, squares = 0.0;
		for (double v : values)
		{
			sum += v;
			squares += v * v;
		}
		s.mean = sum / n;
		s.rmse = std::sqrt(squares / n);
		std::vector<double> copy = values;
		// Index size/2, so an even count takes the upper of the two middle values. `nth_element`
		// reorders its range, hence the copy.
		const auto middle = copy.begin() + static_cast<long>(copy.size() / 2);
		std::nth_element(copy.begin(), middle, copy.end());
		s.median = *middle;
		s.max = *std::max_element(values.begin(), values.end());
		return s;
	}

	RelativeCalibrationAlgorithm::RelativeCalibrationAlgorithm(TrackedSharedImageSet* set) : imageSet(set)
	{
		// The index of the tracking sequence starts at 0, so three sequences give a maximum of 2.
		// `compute` still checks the value before using it.
		imageTrackingStream.setAttribute("min", "0");
		imageTrackingStream.setAttribute("max", std::to_string(imageSet->numTracking() - 1));
	}

	RelativeCalibrationAlgorithm::RelativeCalibrationAlgorithm(TrackingSequence* sequence1, TrackingSequence* sequence2)
		: ts1(sequence1)
		, ts2(sequence2)
	{
		// Choosing a stream has no meaning when both sequences are given directly.
		imageTrackingStream.setAttribute("hidden", "true");
	}

	RelativeCalibrationAlgorithm::~RelativeCalibrationAlgorithm() = default;

	// With a null `out` this only answers whether the data fits; otherwise the caller receives a
	// new object through the pointer. Two sequences take precedence over images, and their order
	// in `data` decides which becomes `ts1`.
	bool RelativeCalibrationAlgorithm::createCompatible(const DataList& data, Algorithm** out)
	{
		if (data.empty() || data.size() > 2)
			return false;
		std::vector<TrackingSequence*> sequences;
		for (Data* item : data)
			if (auto* sequence = dynamic_cast<TrackingSequence*>(item))
				sequences.push_back(sequence);
		if (sequences.size() == 2)
		{
			if (out)
				*out = new RelativeCalibrationAlgorithm(sequences[0], sequences[1]);
			return true;
		}
		const std::vector<SharedImageSet*> images = data.getImages(0, 0);
		if (images.size() != 1)
			return false;
		auto* tracked = dynamic_cast<TrackedSharedImageSet*>(images.front());
		if (!tracked)
			return false;
		if (!tracked->tracking(-1))
		{
			VANTOREL_LOG(3, kCategory, "The images do not contain tracking sequence");
			return false;
		}
		if (out)
			*out = new RelativeCalibrationAlgorithm(tracked);
		return true;
	}

	void RelativeCalibrationAlgorithm::compute()
	{
		// Failure is assumed first, so each early return below reports it, and the results are
		// reset so that a failed run does not show those of the previous one.
		setStatus(StatusFailure);
		scale = 1.0;
		procrustesTransform = Eigen::Isometry3d::Identity();
		rigidTransform = Eigen::Isometry3d::Identity();
		if (!imageSet)
		{
			computeImpl();
			return;
		}
		// The working sequences of the image input live only during this call.
		std::unique_ptr<TrackingSequence> robotPoses;
		std::unique_ptr<TrackingSequence> markerPoses;
		// A lambda, so that its early returns still reach the resetting of `ts1` and `ts2` after
		// the call.
		const auto runOnImages = [&] {
			auto [markers, indices] = extractMarkerPosesFromImages();
			if (!markers)
			{
				VANTOREL_LOG(4, kCategory, "Failed to retrieve target sequence!");
				return;
			}
			if (indices.empty())
				return;
			markerPoses = std::move(markers);
			const int k = imageTrackingStream;
			if (k < 0 || k >= imageSet->numTracking())
			{
				VANTOREL_LOG(4, kCategory, "Selected tracking stream index is out of the range! " << imageSet->name() << " contains "
						<< imageSet->numTracking() << " tracking sequences");
				return;
			}
			const std::shared_ptr<TrackingSequence> robotSequence = imageSet->tracking(k);
			// Picks the robot poses of the frames in which a marker was found. With markers in
			// frames 0, 2 and 4, both sequences hold three poses, and the motions run from 0 to 2
			// and from 2 to 4.
			robotPoses = filterTrackingSequence(robotSequence.get(), indices);
			if (!robotPoses)
			{
				VANTOREL_LOG(4, kCategory, "Failed to retrieve target sequence!");
				return;
			}
			ts1 = robotPoses.get();
			ts2 = markerPoses.get();
			computeImpl();
		};
		runOnImages();
		// Both may point into the local sequences, which are destroyed on return; left set, they
		// would dangle.
		ts1 = nullptr;
		ts2 = nullptr;
	}

	void RelativeCalibrationAlgorithm::computeImpl()
	{
		if (!trackingSequenceCheck())
		{
			VANTOREL_LOG(4, kCategory, "Could not perform the computation!");
			return;
		}
		// Copies the input for output before any fitting, so the sequences are available even when
		// the calibration fails later.
		visualizeTrackingSequences();
		ts1Motions = extractMotionDifferences(*ts1);
		ts2Motions = extractMotionDifferences(*ts2);
		// Has to follow the two extractions, whose lengths size the flags, and precede the
		// comparison and the fits, which read them.
		markUnusableMotions();
		compareMotionDifferences();
		// Guards both fits: they divide by the number of kept motions or need directions that
		// settle the rotation.
		if (!enoughDistinctMotions())
		{
			VANTOREL_LOG(4, kCategory, "Not enough distinct motions for the calibration");
			return;
		}
		scaledProcrustesRelativeCalibration();
		fitRigidTransformation();
		VANTOREL_LOG(2, kCategory, "Scaled Procutres vs Rigid Transformation (per member abs) difference \n"
				<< (procrustesTransform.matrix() - rigidTransform.matrix()).cwiseAbs());
		// A failure here leaves the status at failure although both transforms are already set.
		if (!validateCalibration())
			return;
		setStatus(StatusSuccess);
	}

	OwningDataList RelativeCalibrationAlgorithm::takeOutput()
	{
		// Ownership passes to the returned list and the members are null afterwards; the next run
		// that passes the sequence check fills them again.
		OwningDataList output;
		output.add(std::move(robotPosesOutput));
		output.add(std::move(markerPosesOutput));
		robotPosesOutput.reset();
		markerPosesOutput.reset();
		return output;
	}

	// Neither choice contains the scale: the Procrustes matrix holds a pure rotation, and
	// `relativeScale` has to be applied separately.
	Eigen::Isometry3d RelativeCalibrationAlgorithm::calibrationResult(bool rigid) const { return rigid ? rigidTransform : procrustesTransform; }

	double RelativeCalibrationAlgorithm::relativeScale() const { return scale; }

	MarkerConfiguration& RelativeCalibrationAlgorithm::markerConfig() { return markerConfiguration.value(); }

	void RelativeCalibrationAlgorithm::setMarkerConfig(const MarkerConfiguration& configuration) { markerConfiguration.setValue(configuration); }

	void RelativeCalibrationAlgorithm::setDetectorFactory(DetectorFactory factory) { detectorFactory = std::move(factory); }

	bool RelativeCalibrationAlgorithm::trackingSequenceCheck()
	{
		if (!ts1 || !ts2)
		{
			VANTOREL_LOG(4, kCategory, "Invalid tracking sequences");
			return false;
		}
		if (ts1->empty() || ts2->empty())
		{
			VANTOREL_LOG(4, kCategory, "Tracking sequences cannot be empty");
			return false;
		}
		// Later steps index `ts2` with the length of `ts1`, so equal length is a precondition for
		// them, not just a matter of plausibility.
		if (ts1->size() != ts2->size())
		{
			VANTOREL_LOG(4, kCategory, "Tracking sequences must have the same length");
			return false;
		}
		if (static_cast<long long>(ts1->size()) < minNumberOfSamples.value())
		{
			VANTOREL_LOG(4, kCategory, "Not enough samples for calibration. Need at least " << minNumberOfSamples.value() << " samples.");
			return false;
		}
		return true;
	}

	std::pair<std::unique_ptr<TrackingSequence>, std::vector<int>> RelativeCalibrationAlgorithm::extractMarkerPosesFromImages()
	{
		if (!imageSet)
		{
			VANTOREL_LOG(2, kCategory, "Invalid image set");
			return {};
		}
		const auto* calibration = imageSet->components().dataComponent<CameraCalibrationDataComponent>();
		// A camera matrix without an entry above 1e-12 counts as missing, since marker poses
		// cannot be computed from it.
		if (!calibration || calibration->cameraMatrix.value().cwiseAbs().maxCoeff() <= 1e-12)
		{
			VANTOREL_LOG(4, kCategory, "No camera calibration found in tracked image set");
			return {};
		}
		// A factory may supply another detector; if none is set or it returns null, the standard
		// one is used.
		std::unique_ptr<MarkerDetection> detection = detectorFactory ? detectorFactory() : std::make_unique<MarkerDetection>();
		if (!detection)
			detection = std::make_unique<MarkerDetection>();
		detection->setCameraParameters(calibration->cameraMatrix, calibration->distortion);
		detection->setMarkerConfiguration(markerConfiguration.value());

		auto markers = std::make_unique<TrackingSequence>(std::string());
		// Grows in step with `markers`: entry k is the image number from which marker pose k came.
		// `filterTrackingSequence` relies on this to pick the matching robot poses.
		std::vector<int> indices;
		int successes = 0;
		int failures = 0;
		for (std::size_t l = 0; l < imageSet->size(); ++l)
		{
			const std::shared_ptr<SharedImage>& image = imageSet->get(l);
			if (!detection->detectMarker(*image, nullptr))
			{
				VANTOREL_LOG(3, kCategory, "Frame " << l << ": No marker detected");
				++failures;
				continue;
			}
			double mre = 0.0;
			const Eigen::Matrix4d pose = detection->pose(&mre, nullptr);
			// Written as a negated comparison so that a NaN error is rejected too; an error of
			// exactly 5 pixels also fails.
			if (isZero(pose) || !(mre < 5.0))
			{
				VANTOREL_LOG(3, kCategory, "Frame " << l << ": Marker detected but pose estimation failed");
				++failures;
				continue;
			}
			const Eigen::Vector3d translation = pose.topRightCorner<3, 1>();
			VANTOREL_LOG(1, kCategory, "Frame " << l << ": MRE=" << mre << " px, " << "Raw marker translation: [" << translation.transpose() << "], "
					<< "norm=" << translation.norm() << " []");
			markers->add(pose);
			++successes;
			indices.push_back(static_cast<int>(l));
		}
		VANTOREL_LOG(2, kCategory, "Marker detection complete: " << successes << " successful, " << failures << " failed out of "
				<< imageSet->size() << " frames");
		if (successes == 0)
		{
			VANTOREL_LOG(4, kCategory, "No markers detected in any frame!");
			return {};
		}
		return {std::move(markers), std::move(indices)};
	}

	std::unique_ptr<TrackingSequence> RelativeCalibrationAlgorithm::filterTrackingSequence(const TrackingSequence* sequence,
		const std::vector<int>& indices)
	{
		if (!sequence || indices.empty())
			return nullptr;
		auto filtered = std::make_unique<TrackingSequence>(std::string());
		// Indices outside the sequence are dropped. The result is then shorter than the marker
		// sequence, and `trackingSequenceCheck` refuses the pair by its length.
		for (int index : indices)
			if (index >= 0 && static_cast<std::size_t>(index) < sequence->size())
				filtered->add(sequence->rawMatrix(static_cast<std::size_t>(index)));
		VANTOREL_LOG(2, kCategory, "Filtered tracking sequence: " << sequence->size() << " to " << filtered->size() << " frames");
		return filtered;
	}

	std::pair<Eigen::Isometry3d, Eigen::Isometry3d> RelativeCalibrationAlgorithm::extractSamplesPairs(const TrackingSequence& sequence, size_t i)
	{
		return {toIsometry(sequence.rawMatrix(i)), toIsometry(sequence.rawMatrix(i + 1))};
	}

	std::vector<Eigen::Isometry3d> RelativeCalibrationAlgorithm::extractMotionDifferences(const TrackingSequence& sequence)
	{
		std::vector<Eigen::Isometry3d> motions;
		if (sequence.size() < 2)
			return motions;
		motions.reserve(sequence.size() - 1);
		// N frames give N − 1 motions; the bound i + 1 < size keeps the second frame of the pair
		// in range.
		for (std::size_t i = 0; i + 1 < sequence.size(); ++i)
		{
			const auto [from, to] = extractSamplesPairs(sequence, i);
			// Expresses the motion in the frame of the earlier pose. Moving from x = 10 to x = 15
			// without rotation gives (5, 0, 0); if the earlier pose is turned 90° about z, the
			// same move gives (0, −5, 0).
			motions.push_back(rigidInverse(from) * to);
		}
		return motions;
	}

	void RelativeCalibrationAlgorithm::markUnusableMotions()
	{
		// Motion i joins frames i and i + 1, so a bad frame spoils up to two motions. With 5
		// frames, a bad frame 2 bars motions 1 and 2, frame 0 only motion 0, and frame 4 only
		// motion 3.
		const std::size_t m = std::min(ts1Motions.size(), ts2Motions.size());
		motionUsable.assign(m, true);
		std::set<std::size_t> badFrames;
		for (std::size_t frame = 0; frame < ts1->size(); ++frame)
			if (!Vantorel::Math::isRigidTransform(ts1->rawMatrix(frame)) || !Vantorel::Math::isRigidTransform(ts2->rawMatrix(frame)))
				badFrames.insert(frame);
		if (badFrames.empty())
			return;
		std::ostringstream names;
		for (std::size_t frame : badFrames)
		{
			if (frame > 0 && frame - 1 < m)
				motionUsable[frame - 1] = false;
			if (frame < m)
				motionUsable[frame] = false;
			names << (names.tellp() > 0 ? ", " : "") << frame;
		}
		VANTOREL_LOG(3, kCategory, "Frames " << names.str()
				<< " hold no finite rigid pose in one of the sequences: the motions to and from them are not used");
	}

	void RelativeCalibrationAlgorithm::compareMotionDifferences()
	{
		const std::size_t n = ts1->size();
		double maximum = 0.0;
		double sum = 0.0;
		for (std::size_t i = 0; i + 1 < n; ++i)
		{
			if (!motionUsable[i])
				continue;
			// Compares lengths only, because the two sequences are in different frames and their
			// directions are not yet comparable.
			const double d = ts1Motions[i].translation().norm() - ts2Motions[i].translation().norm();
			// The size of the disagreement counts, whichever sequence moved further.
			maximum = std::max(maximum, std::abs(d));
			// Summed with its sign, unlike the maximum: differences of +2 and −3 give a maximum of
			// 3 and a sum of −1.
			sum += d;
		}
		VANTOREL_LOG(2, kCategory, "Max translation difference: " << maximum);
		VANTOREL_LOG(2, kCategory, "Mean translation difference: " << sum / static_cast<double>(n - 1));
	}

	// The one selection that the distinctness test and both fits share, so what is tested is what
	// is fitted. A motion has to be longer than the threshold in both sequences; one that equals
	// it is dropped.
	std::vector<std::size_t> RelativeCalibrationAlgorithm::keptMotions() const
	{
		std::vector<std::size_t> kept;
		const double threshold = minimumTranslation;
		for (std::size_t i = 0; i < ts1Motions.size() && i < ts2Motions.size(); ++i)
			if (motionUsable[i] && ts1Motions[i].translation().norm() > threshold && ts2Motions[i].translation().norm() > threshold)
				kept.push_back(i);
		return kept;
	}

	bool RelativeCalibrationAlgorithm::enoughDistinctMotions() const
	{
		const std::vector<std::size_t> kept = keptMotions();
		// Two centred translations are opposite to each other and lie on one line, so a plane
		// takes at least three.
		if (kept.size() < 3)
			return false;
		// Translations on one line leave the rotation about that line open: the centred
		// translations must span a plane in both sequences.
		const auto spansPlane = [&](const std::vector<Eigen::Isometry3d>& motions) {
			Eigen::Vector3d mean = Eigen::Vector3d::Zero();
			for (std::size_t i : kept)
				mean += motions[i].translation();
			mean /= static_cast<double>(kept.size());
			Eigen::Matrix3d scatter = Eigen::Matrix3d::Zero();
			for (std::size_t i : kept)
			{
				const Eigen::Vector3d d = motions[i].translation() - mean;
				scatter += d * d.transpose();
			}
			const Eigen::JacobiSVD<Eigen::Matrix3d> svd(scatter);
			const Eigen::Vector3d sv = svd.singularValues();
			// The second singular value must not vanish beside the first. Translations (1, 0, 0),
			// (2, 0, 0), (3, 0, 0) have mean (2, 0, 0) and singular values 2, 0, 0, and are
			// refused. The values are squared spreads, so the ratio 1e-12 stands for 1e-6 in
			// length.
			return std::isfinite(sv(0)) && sv(0) > 0.0 && sv(1) > 1e-12 * sv(0);
		};
		return spansPlane(ts1Motions) && spansPlane(ts2Motions);
	}

	// Finds R, s and t so that s·R·b + t comes closest to a in the least-squares sense, where a
	// and b are the translations of the first and the second sequence. Needs at least one kept
	// motion, which `enoughDistinctMotions` has ensured.
	void RelativeCalibrationAlgorithm::scaledProcrustesRelativeCalibration()
	{
		const std::vector<std::size_t> kept = keptMotions();
		const auto n = static_cast<Eigen::Index>(kept.size());
		Eigen::Matrix3Xd a(3, n);
		Eigen::Matrix3Xd b(3, n);
		for (Eigen::Index j = 0; j < n; ++j)
		{
			a.col(j) = ts1Motions[kept[static_cast<std::size_t>(j)]].translation();
			b.col(j) = ts2Motions[kept[static_cast<std::size_t>(j)]].translation();
		}
		const Eigen::Vector3d centroidA = a.rowwise().sum() / static_cast<double>(n);
		const Eigen::Vector3d centroidB = b.rowwise().sum() / static_cast<double>(n);
		const Eigen::Matrix3Xd centredA = a.colwise() - centroidA;
		const Eigen::Matrix3Xd centredB = b.colwise() - centroidB;
		// Centring removes t from the problem, so the rotation can be found from this 3×3 matrix
		// alone.
		const Eigen::Matrix3d h = centredA * centredB.transpose();
		const Eigen::JacobiSVD<Eigen::Matrix3d> svd(h, Eigen::ComputeFullU | Eigen::ComputeFullV);
		Eigen::Matrix3d d = Eigen::Matrix3d::Identity();
		// A negative determinant would make the result a reflection. Flipping the last direction,
		// which has the smallest singular value, yields a proper rotation at the least cost to the
		// fit.
		if ((svd.matrixU() * svd.matrixV().transpose()).determinant() < 0.0)
			d(2, 2) = -1.0;
		const Eigen::Matrix3d r = svd.matrixU() * d * svd.matrixV().transpose();

		double s = 1.0;
		if (n > 0)
		{
			double numerator = 0.0;
			double denominator = 0.0;
			// The scale is Σ a·(R b) / Σ |R b|² over the centred columns. If each a is twice its
			// rotated b, this gives 2. With no spread in b the denominator is 0 and the scale
			// stays 1.
			for (Eigen::Index j = 0; j < n; ++j)
			{
				const Eigen::Vector3d rotated = r * centredB.col(j);
				numerator += centredA.col(j).dot(rotated);
				denominator += rotated.squaredNorm();
			}
			if (denominator > 0.0)
				s = numerator / denominator;
		}
		// Makes the centroids meet: with s = 2, no rotation, centroid A (5, 0, 0) and centroid B
		// (1, 0, 0), t is (3, 0, 0).
		const Eigen::Vector3d t = centroidA - s * r * centroidB;

		scale = s;
		procrustesTransform = Eigen::Isometry3d::Identity();
		procrustesTransform.linear() = r;
		procrustesTransform.translation() = t;
		VANTOREL_LOG(2, kCategory, "Calibrated relative scale (Procrustes): " << scale);
		VANTOREL_LOG(2, kCategory, "Calibrated relative transformation (Procrustes): \n" << procrustesTransform.matrix());
	}

	void RelativeCalibrationAlgorithm::fitRigidTransformation()
	{
		std::vector<Eigen::Vector3d> first;
		std::vector<Eigen::Vector3d> second;
		// Both lists are filled from the same index, so entry k of one corresponds to entry k of
		// the other.
		for (std::size_t i : keptMotions())
		{
			first.push_back(ts1Motions[i].translation());
			second.push_back(ts2Motions[i].translation());
		}
		rigidTransform = toIsometry(Vantorel::Math::fitRigidTransform(first, second, nullptr, false));
		VANTOREL_LOG(2, kCategory, "Calibrated relative transformation (Rigid): \n" << rigidTransform.matrix());
	}

	// Returns false only when the log cannot be opened or written. The errors themselves are
	// reported but do not reject the calibration, however large they are.
	bool RelativeCalibrationAlgorithm::validateCalibration()
	{
		const std::string& folder = outputFilePath.value();
		if (folder.empty())
		{
			VANTOREL_LOG(2, kCategory, "No output folder set: the validation log is not written");
			return true;
		}
		const std::string path = (std::filesystem::path(folder) / kLogName).string();
		// Append mode keeps the reports of earlier runs in the same folder.
		std::ofstream file(path, std::ios::out | std::ios::app);
		if (!file.is_open())
		{
			VANTOREL_LOG(4, kCategory, "Could not write the validation log to " << path);
			return false;
		}

		// The report is composed in memory and written in one step at the end.
		std::ostringstream out;
		const Eigen::Matrix3d r = procrustesTransform.linear();
		const double threshold = minimumTranslation;
		std::vector<double> absErrors, relErrors, dirErrors;
		std::vector<Eigen::Vector3d> errorVectors;
		for (std::size_t i = 0; i < ts1Motions.size() && i < ts2Motions.size(); ++i)
		{
			const Eigen::Vector3d a = ts1Motions[i].translation();
			const Eigen::Vector3d b = ts2Motions[i].translation();
			if (!motionUsable[i] || a.norm() < threshold || b.norm() < threshold)
				continue;
			// Predicts the first sequence's motion from the second's. The scale has to be
			// multiplied in because the stored matrix does not carry it.
			const Eigen::Vector3d p = scale * r * b;
			const Eigen::Vector3d e = p - a;
			const double absError = e.norm();
			// The floor of 1e-9 prevents a division by zero. An error of 0.5 on a motion of length
			// 10 gives 0.05, printed as 5 %.
			const double q = a.norm() > 1e-9 ? a.norm() : 1e-9;
			const double relError = absError / q;
			double c = a.dot(p) / (p.norm() * a.norm());
			// Rounding can push the cosine of parallel vectors slightly beyond ±1, where `acos`
			// returns NaN.
			if (c > 1.0)
				c = 1.0;
			else if (c < -1.0)
				c = -1.0;
			const double dirError = std::acos(c) * 180.0 / M_PI;
			absErrors.push_back(absError);
			relErrors.push_back(relError);
			dirErrors.push_back(dirError);
			errorVectors.push_back(e);

			out << kHyphens << "\n";
			out << "Motion " << i << " to " << i + 1 << "\n";
			out << " --- ts1DeltaMotion=[ " << a.x() << ", " << a.y() << ", " << a.z() << " ]---\n";
			out << " --- predDeltaMotion=[ " << p.x() << ", " << p.y() << ", " << p.z() << " ]---\n";
			out << " --- ts2DeltaMotion=[ " << b.x() << ", " << b.y() << ", " << b.z() << " ]---\n";
			out << " --- |ts1Norm|= " << a.norm() << " ---\n --- |predNorm|= " << p.norm() << " ---\n";
			out << "--- |ts2Norm|= " << b.norm() << " ---\n";
			out << "--- |absError|= " << absError << " mm" << " ---\n";
			out << "--- relativeAngle= " << relError * 100.0 << " %" << "\n";
			out << "--- angleError= " << dirError << " deg" << " ---\n";
			out << kHyphens;
		}

		const ErrorStatistics absStats = ErrorStatistics::of(absErrors);
		const ErrorStatistics relStats = ErrorStatistics::of(relErrors);
		const ErrorStatistics dirStats = ErrorStatistics::of(dirErrors);
		// Averages the error size along each axis: errors (1, −2, 0) and (3, 0, 0) give (2, 1, 0).
		// Without any evaluated motion it stays zero.
		Eigen::Vector3d mae = Eigen::Vector3d::Zero();
		for (const Eigen::Vector3d& e : errorVectors)
			mae += e.cwiseAbs();
		if (!errorVectors.empty())
			mae /= static_cast<double>(errorVectors.size());

		out << "\n";
		out << "Validation summary \n";
		out << "Abs error: mean=" << absStats.mean << " mm" << "  rmse=" << absStats.rmse << " mm" << "  median=" << absStats.median << " mm"
			<< "  max=" << absStats.max << " mm\n";
		out << "Rel error: mean=" << relStats.mean * 100.0 << " %" << "  median=" << relStats.median * 100.0 << " %\n";
		out << "Dir error: mean=" << dirStats.mean << " deg" << "  median=" << dirStats.median << " deg\n";
		out << "Per-axis MAE (|ex|,|ey|,|ez|) mm = " << mae.x() << ", " << mae.y() << ", " << mae.z() << "\n";
		out << kHyphens << "\n";
		out << "Relative Calibration Procutres [Scale]: " << scale << "\n";
		out << "Relative Calibration Procutres [Matrix]: \n" << procrustesTransform.matrix() << "\n";
		out << "Relative Calibration Rigid [Matrix]: \n" << rigidTransform.matrix() << "\n";
		out << "Scaled Procutres vs Rigid Transformation (per member abs) difference \n"
			<< (procrustesTransform.matrix() - rigidTransform.matrix()).cwiseAbs() << "\n";

		file << out.str();
		// Closing flushes the buffer, so the state is tested afterwards to catch a write that
		// fails only then.
		file.close();
		if (file.fail())
		{
			VANTOREL_LOG(4, kCategory, "Could not write the validation log to " << path);
			return false;
		}
		return true;
	}

	void RelativeCalibrationAlgorithm::visualizeTrackingSequences()
	{
		if (!trackingSequenceCheck())
			return;
		VANTOREL_LOG(1, kCategory, "Sequence 1 (Robot) size: " << ts1->size());
		VANTOREL_LOG(1, kCategory, "Sequence 2 (Marker) size: " << ts2->size());
		// Deep enough to outlast the run: for image input, `ts1` and `ts2` point to sequences that
		// end with `compute`, so the output needs its own objects.
		robotPosesOutput = std::make_unique<TrackingSequence>(*ts1);
		robotPosesOutput->setName("Robot_Poses_in_Robot_Base_Frame");
		markerPosesOutput = std::make_unique<TrackingSequence>(*ts2);
		markerPosesOutput->setName("Marker_Poses_in_Camera_Frame");
		if (!Log::isAccepted(1, kCategory) || Log::g_globalLevel.load() > 1)
			return; // the frame lists below are long; compose them only for a listener
		const auto listFrames = [](const TrackingSequence& sequence) {
			for (std::size_t i = 0; i < sequence.size(); ++i)
			{
				const Eigen::Vector3d position = sequence.rawMatrix(i).topRightCorner<3, 1>();
				VANTOREL_LOG(1, kCategory, "  Frame " << i << ": position = [" << position.transpose() << "], norm = " << position.norm() << " mm");
			}
		};
		VANTOREL_LOG(1, kCategory, "\n Robot Sequence (Sequence 1)");
		listFrames(*ts1);
		VANTOREL_LOG(1, kCategory, "\n Marker Sequence (Sequence 2)");
		listFrames(*ts2);
		VANTOREL_LOG(1, kCategory, "Visualization tracking sequences added to output");
	}
}
