#pragma once
// What a robot stream or robot connection can do, as small abstract interfaces, and the holder
// through which callers discover them at run time.
//
// A concrete stream or runner derives from the interfaces it supports and registers each one,
// in its constructor, under the interface's `id()` in its `RobotControlInterfacesHolder`:
//
//   class SimulatedRobot : public RobotControlInterfacesHolder, public StatusInterface,
//                          public JointStreamingControlInterface, ...
//   {
//       SimulatedRobot() : StatusInterface(limits)
//       {
//           m_controlInterfaces[StatusInterface::id()] = static_cast<StatusInterface*>(this);
//           m_controlInterfaces[JointStreamingControlInterface::id()] =
//               static_cast<JointStreamingControlInterface*>(this);
//       }
//   };
//
// A caller asks `holder.controlInterface<JointStreamingControlInterface>()` and treats null as
// "not supported" (the control panel falls back from streaming to point-to-point motions).
//
// Poses are `Eigen::Isometry3d` relative to the robot base, translations in millimetres.

#include "MotionGenerator.h"
#include "MotionResult.h"
#include "RateLimits.h"
#include "RobotEnumerations.h"

#include <Core/Properties.h>
#include <Core/Signal.h>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Vantorel::Robotics
{
	class RobotLocation;

	/// The common base of every control interface. Interfaces derive from it directly (not
	/// virtually): an object implementing several interfaces holds several of these parts.
	class ControlInterfaceBase
	{
	public:
		ControlInterfaceBase() = default;
		ControlInterfaceBase(const ControlInterfaceBase&) = default;
		ControlInterfaceBase& operator=(const ControlInterfaceBase&) = default;
		virtual ~ControlInterfaceBase();
	};

	/// Status, rate limits and stopping of a robot's motions.
	/// The signals are emitted on the thread that runs the motion; receivers run there.
	class StatusInterface : public ControlInterfaceBase
	{
	public:
		static std::string id() { return "StatusInterface"; }

		/// Starts with the given limits, no location and fresh signals.
		explicit StatusInterface(RateLimits rateLimits);
		StatusInterface(const StatusInterface&) = delete;
		StatusInterface& operator=(const StatusInterface&) = delete;
		/// Copies the limits, takes the location over; the signals are new (connections stay
		/// with the source).
		StatusInterface(StatusInterface&& other);
		StatusInterface& operator=(StatusInterface&& other);
		~StatusInterface() override;

		/// Replaces the limits applied to the robot's next motions. Refused (false, logged, the
		/// previous limits kept) unless every limit is a finite positive number.
		virtual bool setRateLimits(RateLimits limits);
		/// The generator of the motion that runs now; null when none runs.
		virtual MotionGeneratorBase* activeMotionGenerator() = 0;
		virtual bool isMoving() const = 0;
		virtual bool isError() const = 0;
		virtual bool canStartNewMotion() const = 0;
		/// Tries to clear an error state of the robot; true on success.
		virtual bool tryRecoverFromError() = 0;
		/// Asks the running motion to stop.
		virtual void stopMotion() = 0;

		RateLimits rateLimits() const { return m_rateLimits; }
		/// The robot's connection record; null when none is set.
		RobotLocation* robotLocation() const { return m_robotLocation.get(); }

		/// Emitted when a motion starts executing.
		Vantorel::SignalImpl<0> motionStarted;
		/// Emitted after a motion has ended.
		Vantorel::SignalImpl<0> motionFinished;

	protected:
		RateLimits m_rateLimits;
		/// Set by the implementing connection.
		std::unique_ptr<RobotLocation> m_robotLocation;
	};

	/// The effector frame of a robot: where its tool centre point lies relative to the flange.
	class PlanningFrameInterface : public ControlInterfaceBase
	{
	public:
		static std::string id() { return "PlanningFrameInterface"; }

		/// The effector pose relative to the robot base in the latest state; empty when unknown.
		virtual std::optional<Eigen::Isometry3d> base_T_effector_current() = 0;
		/// The flange-to-effector transform in use.
		virtual Eigen::Isometry3d flange_T_effector() = 0;
		/// Sets the transform in use; with `alsoSetNominal`, also the robot's own value where the
		/// implementation supports one.
		virtual bool set_flange_T_effector(const Eigen::Isometry3d& flange_T_effector, bool alsoSetNominal) = 0;
		virtual bool supportsSetting_flange_T_effector_nominal() const = 0;
		/// The value the robot itself keeps, when it keeps one.
		virtual std::optional<Eigen::Isometry3d> flange_T_effector_nominal() = 0;
		virtual bool set_flange_T_effector_nominal(const Eigen::Isometry3d& flange_T_effector) = 0;
	};

	/// Runs joint-space motion generators (set-points: joint positions in model order).
	class JointStreamingControlInterface : public ControlInterfaceBase
	{
	public:
		static std::string id() { return "JointStreamingControlInterface"; }

		/// Takes the generator over and runs it in the robot's control loop. A refused start
		/// leaves the generator with the caller.
		virtual MotionResult startMotion(std::unique_ptr<MotionGenerator<Eigen::VectorXd>>&& generator) = 0;
	};

	/// Runs Cartesian motion generators (set-points: effector poses in the world, millimetres).
	class CartesianStreamingControlInterface : public ControlInterfaceBase
	{
	public:
		static std::string id() { return "CartesianStreamingControlInterface"; }

		/// Takes the generator over and runs it in the robot's control loop. A refused start
		/// leaves the generator with the caller.
		virtual MotionResult startMotion(std::unique_ptr<MotionGenerator<Eigen::Isometry3d>>&& generator) = 0;
	};

	/// Point-to-point motions to joint positions, planned by the robot itself.
	class JointPTPControlInterface : public ControlInterfaceBase
	{
	public:
		static std::string id() { return "JointPTPControlInterface"; }

		virtual MotionResult startMotion(const Eigen::VectorXd& target, RateLimits limits) = 0;
	};

	/// Point-to-point motions to an effector pose, planned by the robot itself.
	class CartesianPTPControlInterface : public ControlInterfaceBase
	{
	public:
		static std::string id() { return "CartesianPTPControlInterface"; }

		virtual MotionResult startMotion(const Eigen::Isometry3d& target, RateLimits limits) = 0;
	};

	/// Hand guiding: the robot compensates its own weight and follows the user's hand.
	class GravityCompensationControlInterface : public ControlInterfaceBase
	{
	public:
		static std::string id() { return "GravityCompensationControlInterface"; }

		virtual bool startGravityCompensation() = 0;
		virtual bool stopGravityCompensation() = 0;
	};

	/// The collision-detection sensitivity of a robot that supports presets.
	class CollisionDetectionPresetInterface : public ControlInterfaceBase
	{
	public:
		static std::string id() { return "CollisionDetectionPresetInterface"; }

		/// The preset last applied successfully; Off before the first.
		virtual CollisionDetectionPreset activeCollisionSetting() { return m_activePreset; }
		/// Applies the preset to the robot; on refusal returns false and keeps the active preset.
		bool activateCollisionPreset(const CollisionDetectionPreset& preset);

	protected:
		/// Applies the preset to the robot; false when it cannot.
		virtual bool activateCollisionPresetImpl(CollisionDetectionPreset preset) = 0;

	private:
		CollisionDetectionPreset m_activePreset = CollisionDetectionPreset::Off;
	};

	/// One controller a robot offers.
	struct ControllerConfiguration
	{
		/// The display name, e.g. "Native Cartesian Impedance" (ControllerConstants.h).
		std::string name;
		/// True when the robot's own controller implements it; false for one of our torque
		/// controllers.
		bool native = false;
		/// The controller's named values (stiffnesses, force, axis and the like).
		Vantorel::Properties parameters;
	};

	/// The controllers a robot offers and the one that is active.
	/// Registered under "ControllerInterface", not under its class name.
	class ControllerConfigurationInterface : public ControlInterfaceBase
	{
	public:
		static std::string id() { return "ControllerInterface"; }

		explicit ControllerConfigurationInterface(std::vector<ControllerConfiguration> controllers);
		ControllerConfigurationInterface(const ControllerConfigurationInterface&) = default;
		ControllerConfigurationInterface(ControllerConfigurationInterface&&) = default;
		ControllerConfigurationInterface& operator=(const ControllerConfigurationInterface&) = default;
		ControllerConfigurationInterface& operator=(ControllerConfigurationInterface&&) = default;
		~ControllerConfigurationInterface() override;

		/// The offered configurations, in the order given.
		std::vector<ControllerConfiguration> controllers() const { return m_controllers; }
		/// The first offered configuration with exactly this name (case matters).
		std::optional<ControllerConfiguration> controllerWithName(const std::string& name) const;
		/// Makes a copy of `configuration` the active one; always true. It need not be one of
		/// the offered configurations.
		bool activateController(const ControllerConfiguration& configuration);
		/// Always engaged: the active configuration, an empty one before the first activation.
		std::optional<ControllerConfiguration> activeController() const { return m_active; }

	protected:
		std::vector<ControllerConfiguration> m_controllers;
		ControllerConfiguration m_active;
	};

	/// Finds the control interfaces of the object that derives from it, by interface type.
	/// Does not own them: they are parts of the deriving object (or of an object it owns) and
	/// live as long as it, or until the deriving object removes them.
	///
	/// Threads: look-ups may come from any thread. Most holders fill the map in their
	/// constructors; one that changes it later (a stream that registers the interfaces of a
	/// runner it creates and deletes) does so through `registerControlInterface` and
	/// `removeControlInterface`, which take the holder's lock as look-ups do. A pointer found
	/// before a removal stays the caller's risk: the deriving object documents when that is.
	class RobotControlInterfacesHolder
	{
	public:
		RobotControlInterfacesHolder() : m_controlInterfaces(8) {}
		/// A copy finds the same interfaces (it shares the parts, not the lock).
		RobotControlInterfacesHolder(const RobotControlInterfacesHolder& other) : m_controlInterfaces(other.entries()) {}
		RobotControlInterfacesHolder& operator=(const RobotControlInterfacesHolder& other)
		{
			if (this != &other)
			{
				auto copied = other.entries();
				std::lock_guard<std::mutex> lock(m_controlInterfacesMutex);
				m_controlInterfaces = std::move(copied);
			}
			return *this;
		}

		/// The interface registered under `T::id()`, if the object behind it is a `T`; else null.
		template <typename T>
		T* controlInterface() const
		{
			std::lock_guard<std::mutex> lock(m_controlInterfacesMutex);
			const auto found = m_controlInterfaces.find(T::id());
			if (found == m_controlInterfaces.end())
				return nullptr;
			return dynamic_cast<T*>(found->second);
		}

	protected:
		/// Registers `controlInterface` under `id`, replacing an earlier entry of that id.
		void registerControlInterface(const std::string& id, ControlInterfaceBase* controlInterface)
		{
			std::lock_guard<std::mutex> lock(m_controlInterfacesMutex);
			m_controlInterfaces[id] = controlInterface;
		}
		/// Removes the entry of `id`, if any.
		void removeControlInterface(const std::string& id)
		{
			std::lock_guard<std::mutex> lock(m_controlInterfacesMutex);
			m_controlInterfaces.erase(id);
		}

		/// Interface identifier → the interface part. Constructors may assign
		/// `m_controlInterfaces[T::id()]` directly (nothing looks up before construction ends);
		/// later changes go through the two operations above.
		std::unordered_map<std::string, ControlInterfaceBase*> m_controlInterfaces;

	private:
		std::unordered_map<std::string, ControlInterfaceBase*> entries() const
		{
			std::lock_guard<std::mutex> lock(m_controlInterfacesMutex);
			return m_controlInterfaces;
		}

		mutable std::mutex m_controlInterfacesMutex;
	};
}
