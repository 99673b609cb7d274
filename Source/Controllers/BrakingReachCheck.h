#pragma once
// Whether a moving Cartesian set-point can still brake to rest with the joints within reach and
// within their rate limits.

#include "Controllers/CartesianSetPointLimiter.h"
#include "Model/BranchKeepingChainSolver.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <memory>
#include <optional>
#include <vector>

namespace Vantorel::Robotics
{
	/// Simulates the braking of a set-point in steps of 10 ms, places the chain on a handful of
	/// poses along it (at most `kChecked`, spread evenly, the last one included) and once more a
	/// little beyond where it comes to rest, and judges the joint motion between them.
	///
	/// Frames and units: set-points are world_T_flange poses in millimetres; the chain's tip sits
	/// at flange_T_tip from the flange, its base at world_T_chainBase; joint values are the
	/// chain's (radians, millimetres for prismatic joints), velocities per second.
	///
	/// A check may be spread over several control cycles: `begin` takes the set-point, and each
	/// `advance` does a bounded share of the work (a solve, or a stretch of the simulated
	/// braking) until it has the result. `from` does all of it at once.
	///
	/// Threads: one caller at a time. Everything it needs is made at construction: `begin`,
	/// `advance` and `from` allocate nothing and take no lock.
	class BrakingReachCheck
	{
	public:
		enum class Result
		{
			/// The set-point brakes to rest with the joints within reach and their rate limits.
			Possible,
			/// A joint would have to move faster (or speed up more) than its limits allow.
			TooFast,
			/// The joints cannot reach a pose on the way, or just beyond it, within their limits.
			OutOfReach
		};

		/// Joint speed and acceleration (rad/s and rad/s², mm/s and mm/s² for prismatic joints).
		struct JointLimits
		{
			double maxVelocity = 0.0;
			double maxAcceleration = 0.0;
		};

		/// Steps of the simulated braking; a set-point still moving after them cannot brake.
		static constexpr int kMaxSteps = 2000;
		static constexpr double kStep = 0.01;
		/// Poses along the braking that the joints are placed on.
		static constexpr int kChecked = 8;
		/// How far beyond its resting pose a braking set-point must still be within reach: the
		/// braking of the control cycles ends a little apart from the simulated one.
		static constexpr double kReachMarginMm = 2.0;
		static constexpr double kReachMarginRad = 3.14159265358979323846 / 180.0;
		/// How far from its limits the check keeps each joint (radians, millimetres).
		static constexpr double kJointMargin = 0.05;
		/// The share of the joint rate limits that averages over a stretch may use: they
		/// understate the peaks within it.
		static constexpr double kRateShare = 0.9;
		/// How close the chain's tip must come to a pose on the way for it to count as within
		/// reach (metres and radians): far within the margins above, and looser than the solve
		/// of a command, which saves most solves of the check a step.
		static constexpr double kReachTolerance = 1e-7;

		BrakingReachCheck(std::shared_ptr<const BranchKeepingChainSolver> solver, const Eigen::Isometry3d& world_T_chainBase,
			const Eigen::Isometry3d& flange_T_tip, JointLimits limits);

		/// Steps of the simulated braking that count as much work as one solve.
		static constexpr int kStepsPerWork = 16;

		/// From `start`, whose joints are at `q` and move at `velocity`.
		Result from(const CartesianSetPoint& start, const Eigen::VectorXd& q, const Eigen::VectorXd& velocity);

		/// Starts a check from `start`, as `from`; the work is done by `advance`.
		void begin(const CartesianSetPoint& start, const Eigen::VectorXd& q, const Eigen::VectorXd& velocity);
		/// Does at most `work` shares of the check begun last (a share is one solve or
		/// `kStepsPerWork` steps of the simulated braking); the result once it is known.
		std::optional<Result> advance(int work);
		/// About how many shares the check begun last needs in all, from how long the braking
		/// lasts; for a caller that spreads the check over a given number of cycles.
		int estimatedWork() const;

	private:
		enum class Phase
		{
			Simulating,
			Placing,
			Beyond,
			Done
		};

		bool reach(const Eigen::Isometry3d& world_T_flange, const Eigen::VectorXd& seed);
		/// Steps the simulated braking `steps` times at most; true once it rests or gives up.
		bool simulate(int steps);
		/// Places the chain on the next pose looked at; the result when it decides the check.
		std::optional<Result> placeNext();
		Result placeBeyond();

		std::shared_ptr<const BranchKeepingChainSolver> m_solver;
		Eigen::Isometry3d m_chainBase_T_world;
		Eigen::Isometry3d m_flange_T_tip;
		JointLimits m_limits;
		BranchKeepingChainSolver::Workspace m_workspace;
		/// A pose of the simulated braking.
		struct Waypoint
		{
			Eigen::Vector3d position;
			Eigen::Quaterniond orientation;
			Eigen::Isometry3d pose() const;
		};
		std::vector<Waypoint> m_path;

		/// The check under way.
		Phase m_phase = Phase::Done;
		Result m_result = Result::Possible;
		CartesianSetPoint m_start;
		VectorRateLimiter m_translation;
		VectorRateLimiter m_rotation;
		Eigen::Quaterniond m_orientation = Eigen::Quaterniond::Identity();
		/// The pose looked at next, every `m_stride`-th of the path.
		std::size_t m_next = 0;
		std::size_t m_stride = 1;
		double m_previousSpan = 0.0;
		double m_elapsed = 0.0;
		Eigen::VectorXd m_lower;
		Eigen::VectorXd m_upper;
		Eigen::VectorXd m_previousQ;
		Eigen::VectorXd m_previousVelocity;
		Eigen::VectorXd m_average;
	};
}
