#pragma once
// The base of every robot stream: a host data stream whose records are robot states.

#include "RobotControlInterfaces.h"
#include "RobotEnumerations.h"
#include "RobotState.h"

#include <Core/Signal.h>
#include <Stream/Stream.h>

#include <Eigen/Geometry>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Vantorel
{
	class Properties;
}

namespace Vantorel::Robotics
{
	class RobotInstance;
	class RobotModel;

	/// A host stream that publishes the states of one robot. It holds the robot's
	/// `RobotInstance`, wraps each new `RobotState` in a `RobotStateStreamData` for the stream's
	/// listeners, keeps the last record for readers that poll, keeps the stream's world matrix
	/// equal to the instance's `world_T_base`, and registers itself as the
	/// `PlanningFrameInterface` of its interface holder.
	///
	/// A subclass supplies the host life-cycle hooks, `doWork` and
	/// `supportsSetting_flange_T_effector_nominal`, binds the instance with `init` and hands
	/// every new state to `publishNewData`, from whichever thread produces it.
	///
	/// Threads and locks: `publishNewData` may run on several threads; the data mutex orders
	/// the publications, and listeners of `signalStreamData` run on the publishing thread while
	/// the data mutex and then the signal's own mutex are held. A listener must therefore not
	/// call `publishNewData`, `lastRobotState`, `lastData` or `base_T_effector_current` of the
	/// same stream. The readers may be called from any other thread. `init`, `configure`,
	/// `configuration` and the setters run on the caller's thread (normally the GUI thread) and
	/// take no lock. Poses in millimetres.
	class RobotStateStream : public Vantorel::Stream, public RobotControlInterfacesHolder, public PlanningFrameInterface
	{
	public:
		/// An unbound stream of the given robot type (the robot's display name) and kind.
		RobotStateStream(std::string robotType, RobotStreamType streamType, const std::string& name);
		/// An empty robot type, `RobotStreamType::Simulated`, named "Custom Robot State Stream".
		RobotStateStream();
		/// Ends the synchronisation with the instance, so that a shared instance that outlives
		/// the stream never calls into it.
		~RobotStateStream() override;

		Kind kind() const override;
		Modality modality() const override;

		/// Binds `instance` and keeps the stream's world matrix and the instance's base pose
		/// equal from now on, whichever side changes (no pose is copied now). A second call
		/// ends the synchronisation with the previous instance. False, and nothing changed, for
		/// an empty pointer.
		bool init(std::shared_ptr<RobotInstance> instance);

		/// A copy of the last published state; empty before the first publication.
		std::optional<RobotState> lastRobotState() const;
		/// The last published record (shared, not copied); empty before the first publication.
		std::shared_ptr<const RobotStateStreamData> lastData() const;

		std::shared_ptr<const RobotInstance> robotInstance() const { return m_robotInstance; }
		const RobotInstance* robotInstanceRef() const { return m_robotInstance.get(); }
		/// Empty (null) when no instance is bound.
		std::shared_ptr<const RobotModel> robotModel() const;
		const RobotModel* robotModelRef() const;
		RobotStreamType robotStreamType() const { return m_robotStreamType; }
		/// The robot's display name, e.g. "Franka Emika Panda"; the robot factory's key.
		std::string robotType() const { return m_robotType; }

		/// The instance's base pose in the world. Requires a bound instance.
		Eigen::Isometry3d world_T_base() const;
		/// Sets the stream's world matrix and the instance's base pose to `world_T_base`; does
		/// nothing when the matrix already equals it (exactly). Requires a bound instance.
		void set_world_T_base(const Eigen::Isometry3d& world_T_base);

		/// Writes the host configuration and the instance's into the child "Instance".
		void configuration(Vantorel::Properties* properties) const override;
		/// Reads the host configuration and, when present, the instance's from "Instance".
		void configure(const Vantorel::Properties* properties) override;

		// PlanningFrameInterface
		/// The effector relative to the base in the last published state; empty without one.
		std::optional<Eigen::Isometry3d> base_T_effector_current() override;
		/// The instance's transform (override if set, else the model's nominal). Requires a
		/// bound instance.
		Eigen::Isometry3d flange_T_effector() override;
		/// Sets the instance's override; with `alsoNominal`, on a stream that supports it, also
		/// the robot's own value (its result is returned then).
		bool set_flange_T_effector(const Eigen::Isometry3d& flange_T_effector, bool alsoNominal) override;
		/// Empty here: only subclasses that can read the robot's own value have one.
		std::optional<Eigen::Isometry3d> flange_T_effector_nominal() override;
		/// Refused here (logged): a subclass that declares support overrides it.
		bool set_flange_T_effector_nominal(const Eigen::Isometry3d& flange_T_effector) override;

	protected:
		/// Publishes `state` to the listeners and keeps it as the last record; the record's
		/// arrival stamp is the time of the call. Dropped (and logged) before `init`.
		void publishNewData(std::shared_ptr<const RobotState> state);

		/// The robot instance; empty until bound. A subclass may set it directly, but then the
		/// world-matrix synchronisation of `init` is absent.
		std::shared_ptr<RobotInstance> m_robotInstance;

	private:
		void endInstanceSynchronisation();

		const RobotStreamType m_robotStreamType;
		const std::string m_robotType;
		std::shared_ptr<const RobotStateStreamData> m_lastData;
		/// Guards `m_lastData`; held across the emission so that records reach every listener
		/// in publication order.
		mutable std::mutex m_dataMutex;

		/// The two synchronisation connections of `init`; ended with the stream and on re-binding.
		std::shared_ptr<Vantorel::SignalConnection> m_matrixConnection;
		std::shared_ptr<Vantorel::SignalConnection> m_instanceConnection;
	};
}
