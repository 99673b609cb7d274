#pragma once
// Relative calibration between a robot pose sequence and a marker pose sequence recorded at the
// same instants, from the motions between consecutive frames.

#include <Core/NotCopyable.h>
#include <Core/Parameter.h>
#include <Core/SubProperty.h>
#include <Lib/Algorithm.h>
#include <Vision/MarkerConfiguration.h>

#include <Eigen/Geometry>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Vantorel
{
	class MarkerDetection;
	class TrackedSharedImageSet;
	class TrackingSequence;
}

namespace Vantorel::Robotics
{
	/// Summary figures of a list of errors, as the validation report gives them; each is 0 for
	/// an empty list.
	struct ErrorStatistics
	{
		double mean = 0.0;
		/// √(Σ v² / n).
		double rmse = 0.0;
		/// The value of rank ⌊n/2⌋ in ascending order: the upper middle value for even n.
		double median = 0.0;
		double max = 0.0;

		static ErrorStatistics of(const std::vector<double>& values);
	};

	/// Estimates how the motions of sequence 2 (marker poses, for instance in a camera frame) map
	/// onto the motions of sequence 1 (robot poses in the robot base frame). From each sequence
	/// it forms the motion Δ_i = T_i⁻¹ · T_(i+1) between consecutive frames, keeps the motions
	/// whose translations are longer than "minimumTranslation" in both sequences, and fits the
	/// ts1 motion translations a_i by s · R · b_i + t from the ts2 translations b_i: a scaled
	/// Procrustes fit (`relativeScale`, `calibrationResult(false)` holding R and t) and a rigid fit
	/// (`calibrationResult(true)`). A validation report is appended to
	/// "<outputFilePath>/relative_calibration_validation_log.txt".
	///
	/// Input: two tracking sequences (robot first), or a tracked image set whose images show the
	/// marker of "markerConfiguration" and whose tracking sequence "imageTrackingStream" holds the
	/// robot poses; the marker poses are then detected in the images with the set's camera
	/// calibration, and frames without a usable detection are dropped from both sequences.
	///
	/// A run succeeds (status 0) only when at least three kept motion translations, not on one
	/// line, determine the fit in both sequences, and the report could be written (or no folder
	/// was set). Motions that touch a frame that is not finite or not a rigid transformation are
	/// left out of the fits and the report. Lengths are those of the sequences (mm for robot
	/// poses); the scale converts sequence-2 lengths into sequence-1 lengths.
	///
	/// Threads: runs on the caller's thread (the GUI thread through the host's panel); no locks.
	class RelativeCalibrationAlgorithm : public Vantorel::Algorithm, public Vantorel::Utils::NotCopyable
	{
	public:
		/// Makes the detector used for image-set input; the default makes a `MarkerDetection`.
		using DetectorFactory = std::function<std::unique_ptr<Vantorel::MarkerDetection>()>;

		/// Image-set input; `imageSet` must exist and outlive the algorithm.
		explicit RelativeCalibrationAlgorithm(Vantorel::TrackedSharedImageSet* imageSet);
		/// Two-sequence input (robot poses first); both must outlive the algorithm.
		RelativeCalibrationAlgorithm(Vantorel::TrackingSequence* sequence1, Vantorel::TrackingSequence* sequence2);
		~RelativeCalibrationAlgorithm() override;

		/// Two tracking sequences (in list order), or one tracked image set with a selected
		/// tracking sequence (loose sequences beside it are ignored). With `out` given the
		/// algorithm is created there (the caller owns it).
		static bool createCompatible(const Vantorel::DataList& data, Vantorel::Algorithm** out);

		void compute() override;
		/// The copies of the two sequences of the last run ("Robot_Poses_in_Robot_Base_Frame",
		/// "Marker_Poses_in_Camera_Frame"); afterwards the algorithm holds none.
		Vantorel::OwningDataList takeOutput() override;

		/// The rigid fit (true) or the rotation and translation of the Procrustes fit (false).
		Eigen::Isometry3d calibrationResult(bool rigid) const;
		/// The scale of the Procrustes fit.
		double relativeScale() const;

		/// The marker configuration inside "markerConfiguration", to read or edit in place.
		Vantorel::MarkerConfiguration& markerConfig();
		/// Replaces the marker configuration and reports the change once.
		void setMarkerConfig(const Vantorel::MarkerConfiguration& configuration);

		/// Prepares the two output copies of the current sequences (nothing when they do not
		/// pass the sequence check).
		void visualizeTrackingSequences();

		/// Replaces the marker detector of the image-set input (tests script detections this way).
		void setDetectorFactory(DetectorFactory factory);

		Vantorel::SubProperty<Vantorel::MarkerConfiguration> markerConfiguration{"markerConfiguration", Vantorel::MarkerConfiguration(), this};
		Vantorel::Parameter<double> minimumTranslation{"minimumTranslation", 1e-6, this};
		Vantorel::Parameter<std::string> outputFilePath{"outputFilePath", std::string(), this};
		Vantorel::Parameter<int> imageTrackingStream{"imageTrackingStream", 0, this};
		Vantorel::Parameter<int> minNumberOfSamples{"minNumberOfSamples", 5, this};

	private:
		bool trackingSequenceCheck();
		std::pair<std::unique_ptr<Vantorel::TrackingSequence>, std::vector<int>> extractMarkerPosesFromImages();
		std::unique_ptr<Vantorel::TrackingSequence> filterTrackingSequence(const Vantorel::TrackingSequence* sequence,
			const std::vector<int>& indices);
		std::pair<Eigen::Isometry3d, Eigen::Isometry3d> extractSamplesPairs(const Vantorel::TrackingSequence& sequence, size_t i);
		std::vector<Eigen::Isometry3d> extractMotionDifferences(const Vantorel::TrackingSequence& sequence);
		/// Marks the motions that touch a frame that is not a finite rigid pose (one warning).
		void markUnusableMotions();
		void compareMotionDifferences();
		/// The indices of the motions whose translations are longer than the threshold in both
		/// sequences (and that touch no unusable frame).
		std::vector<std::size_t> keptMotions() const;
		/// Whether the kept translations determine a fit: three or more, not on one line.
		bool enoughDistinctMotions() const;
		void scaledProcrustesRelativeCalibration();
		void fitRigidTransformation();
		/// Writes the report; false when a folder was set and the report could not be written.
		bool validateCalibration();
		void computeImpl();

		Vantorel::TrackingSequence* ts1 = nullptr;
		Vantorel::TrackingSequence* ts2 = nullptr;
		Vantorel::TrackedSharedImageSet* imageSet = nullptr;
		double scale = 1.0;
		Eigen::Isometry3d procrustesTransform = Eigen::Isometry3d::Identity();
		Eigen::Isometry3d rigidTransform = Eigen::Isometry3d::Identity();
		std::vector<Eigen::Isometry3d> ts1Motions;
		std::vector<Eigen::Isometry3d> ts2Motions;
		/// Per motion: false when it touches a frame that is not a finite rigid pose.
		std::vector<bool> motionUsable;
		std::unique_ptr<Vantorel::TrackingSequence> robotPosesOutput;
		std::unique_ptr<Vantorel::TrackingSequence> markerPosesOutput;
		DetectorFactory detectorFactory;
	};
}
