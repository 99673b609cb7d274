#pragma once
// Scriptable robot and camera sides for the pattern generator's tests: they record every call
// and answer as a test tells them, without a robot or a camera.

#include "Calibration/HandEyeCalibrationInterfaces.h"

#include <Lib/SharedImage.h>
#include <Vision/MarkerConfiguration.h>

#include <Eigen/Geometry>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Vantorel::Testing
{
	/// A robot that is wherever it was last sent (unless a move is scripted to fail).
	class RecordingRobot : public Robotics::HandEyeCalibrationRobotMotion
	{
	public:
		struct Move
		{
			Eigen::Isometry3d pose;
			bool captureMove;
			/// Whether the robot side's stop was requested when the call came.
			bool afterStop;
		};

		bool moveToPose(const Eigen::Isometry3d& pose, const bool& captureMove) override
		{
			const int index = static_cast<int>(moves.size());
			moves.push_back({pose, captureMove, stopped});
			if (onMove)
				onMove(index, captureMove);
			const bool ok = moveResult ? moveResult(index, captureMove) : true;
			if (ok)
				current = pose;
			return ok;
		}
		std::optional<Eigen::Isometry3d> lastFlangePose() override
		{
			return flangeKnown ? std::optional<Eigen::Isometry3d>(current) : std::nullopt;
		}
		std::optional<Eigen::Isometry3d> lastEffectorPose() override
		{
			return effectorKnown ? std::optional<Eigen::Isometry3d>(current * flange_T_effector) : std::nullopt;
		}
		void requestMotionStop() override
		{
			++stopRequests;
			stopped = true;
		}
		void resetMotionStop() override
		{
			++resets;
			stopped = false;
		}

		/// The targets of the capture moves (or of the return moves) in order.
		std::vector<Eigen::Isometry3d> targets(bool captureMoves) const
		{
			std::vector<Eigen::Isometry3d> result;
			for (const Move& m : moves)
				if (m.captureMove == captureMoves)
					result.push_back(m.pose);
			return result;
		}
		int movesAfterStop() const
		{
			int n = 0;
			for (const Move& m : moves)
				n += m.afterStop ? 1 : 0;
			return n;
		}

		std::vector<Move> moves;
		/// Called at each move with its index and capture flag, before it is answered.
		std::function<void(int, bool)> onMove;
		/// The answer of move `index`; empty: every move succeeds.
		std::function<bool(int, bool)> moveResult;
		Eigen::Isometry3d current = Eigen::Isometry3d::Identity();
		Eigen::Isometry3d flange_T_effector = Eigen::Isometry3d(Eigen::Translation3d(0, 0, 100));
		bool flangeKnown = true;
		bool effectorKnown = true;
		bool stopped = false;
		int stopRequests = 0;
		int resets = 0;
	};

	/// Cameras that see a marker at a fixed pose and take 2 × 2 images carrying the capture
	/// number in their first value.
	class RecordingCamera : public Robotics::HandEyeCalibrationDataCapture
	{
	public:
		explicit RecordingCamera(DataCaptureMode mode) : mode(mode) {}

		bool captureImages() override
		{
			const int call = calls++;
			if (captureResult && !captureResult(call))
				return false;
			++captures;
			for (int c = 0; c < 2; ++c)
			{
				images[static_cast<std::size_t>(c)] = withNumber(captures, c, 1);
				markers[static_cast<std::size_t>(c)] = withNumber(captures, c, 3);
			}
			return true;
		}
		DataCaptureMode captureMode() override { return mode; }
		std::shared_ptr<SharedImage> trackedCameraImage(int camera) override
		{
			return deliverImages ? images.at(static_cast<std::size_t>(camera)) : nullptr;
		}
		std::shared_ptr<SharedImage> markerImage(int camera) override
		{
			return deliverImages ? markers.at(static_cast<std::size_t>(camera)) : nullptr;
		}
		std::optional<Eigen::Isometry3d> markerPose(int camera) override
		{
			if (!visible.at(static_cast<std::size_t>(camera)))
				return std::nullopt;
			return Eigen::Isometry3d(Eigen::Translation3d(10.0 * (camera + 1), 0, 500));
		}
		MarkerConfiguration* markerConfiguration() override { return &marker; }

		static std::shared_ptr<SharedImage> withNumber(int capture, int camera, int channels)
		{
			auto image = std::make_shared<SharedImage>(2, 2, channels);
			image->data()[0] = static_cast<std::uint8_t>(capture);
			image->data()[1] = static_cast<std::uint8_t>(camera);
			return image;
		}

		DataCaptureMode mode;
		/// The answer of call `index` of `captureImages`; empty: every capture succeeds.
		std::function<bool(int)> captureResult;
		std::array<bool, 2> visible{true, true};
		bool deliverImages = true;
		int calls = 0;
		int captures = 0;
		std::array<std::shared_ptr<SharedImage>, 2> images;
		std::array<std::shared_ptr<SharedImage>, 2> markers;
		MarkerConfiguration marker;
	};
}
