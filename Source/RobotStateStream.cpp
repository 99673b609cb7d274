/*
 * Passes robot states from a producer to the stream's listeners and polling readers, and ties the
 * stream's placement and settings to one bound robot instance. An instance has to be bound before
 * publishNewData accepts a state; that method wraps the state in a record, stores it and emits it
 * in one locked step. lastData takes the same mutex, and lastRobotState and
 * base_T_effector_current go through lastData, so their own work on the record runs unlocked.
 * Configuration and flange-to-effector calls are forwarded to the instance, with some of them
 * tolerating an unbound stream and others dereferencing the pointer directly.
 */
#include "RobotStateStream.h"

#include "RobotInstance.h"

#include <Core/Log.h>
#include <Core/Properties.h>

#include <chrono>
#include <utility>

namespace Vantorel::Robotics
{
	namespace
	{
		const char* const kCategory = "RobotStateStream";

		/// Exact comparison of all 16 coefficients; a NaN never compares equal.
		bool sameMatrix(const Eigen::Matrix4d& a, const Eigen::Matrix4d& b) { return (a.array() == b.array()).all(); }
	}

	RobotStateStream::RobotStateStream(std::string robotType, RobotStreamType streamType, const std::string& name)
		: Vantorel::Stream(name)
		, m_robotStreamType(streamType)
		, m_robotType(std::move(robotType))
	{
		// The cast selects the PlanningFrameInterface part of this object, whose address can
		// differ from the stream's own under multiple inheritance.
		m_controlInterfaces[PlanningFrameInterface::id()] = static_cast<PlanningFrameInterface*>(this);
	}

	RobotStateStream::RobotStateStream() : RobotStateStream(std::string(), RobotStreamType::Simulated, "Custom Robot State Stream") {}

	RobotStateStream::~RobotStateStream() { endInstanceSynchronisation(); }

	Vantorel::Data::Kind RobotStateStream::kind() const { return Kind::Unknown; }

	Vantorel::Data::Modality RobotStateStream::modality() const { return Modality::Undefined; }

	bool RobotStateStream::init(std::shared_ptr<RobotInstance> instance)
	{
		if (!instance)
		{
			VANTOREL_LOG(4, kCategory, "tried to init with null RobotInstance");
			return false;
		}
		// The previous instance may be shared and outlive this binding: its signal must no
		// longer reach this stream.
		endInstanceSynchronisation();
		m_robotInstance = std::move(instance);

		// Each direction stops by itself: the side that receives an equal pose emits nothing.
		m_matrixConnection = signalTransformationChanged.connect([this](Vantorel::Data*) {
			if (!m_robotInstance)
				return;
			Eigen::Isometry3d world_T_base;
			// Writing through matrix() copies all 16 coefficients as they are; Eigen does not
			// check that the result is a rigid transform.
			world_T_base.matrix() = matrixToWorld();
			m_robotInstance->set_world_T_base(world_T_base);
		});
		m_instanceConnection = m_robotInstance->world_T_baseChanged.connect([this](Eigen::Isometry3d world_T_base) {
			// When the stream's matrix becomes M, the first connection gives M to the instance; if
			// the instance then signals M back, it matches here and the exchange ends.
			if (!sameMatrix(world_T_base.matrix(), matrixToWorld()))
				setMatrixToWorld(world_T_base.matrix());
		});
		return true;
	}

	void RobotStateStream::endInstanceSynchronisation()
	{
		if (m_matrixConnection)
			m_matrixConnection->disconnect();
		if (m_instanceConnection)
			m_instanceConnection->disconnect();
		// Dropping the pointers makes a repeated call harmless, which matters because both init
		// and the destructor come through here.
		m_matrixConnection.reset();
		m_instanceConnection.reset();
	}

	void RobotStateStream::publishNewData(std::shared_ptr<const RobotState> state)
	{
		if (!m_robotInstance)
		{
			VANTOREL_LOG(4, kCategory, "did not call init() before using the Stream");
			return;
		}
		const auto arrival = std::chrono::system_clock::now();
		// One allocation for the record and its control block; the state itself is shared.
		auto data = std::make_shared<RobotStateStreamData>(this, std::move(state));
		data->setTimestampArrival(arrival);

		// Taken before data is moved from on the next statement; the emission then still has a
		// valid pointer, already converted to the base record type.
		std::shared_ptr<const Vantorel::StreamData> published = data;
		// Readers wait on this mutex too, so a slow listener delays lastData until the emission
		// has finished.
		std::lock_guard<std::mutex> lock(m_dataMutex);
		m_lastData = std::move(data);
		signalStreamData.emitSignal(published);
	}

	std::optional<RobotState> RobotStateStream::lastRobotState() const
	{
		const auto data = lastData();
		// Two cases end here: nothing published yet, or a record whose state is null, since
		// publishNewData checks the instance but not the state.
		if (!data || !data->robotState())
			return std::nullopt;
		// The local pointer keeps the record alive while the state is copied, even if a newer
		// publication replaces it meanwhile.
		return *data->robotState();
	}

	std::shared_ptr<const RobotStateStreamData> RobotStateStream::lastData() const
	{
		std::lock_guard<std::mutex> lock(m_dataMutex);
		return m_lastData;
	}

	std::shared_ptr<const RobotModel> RobotStateStream::robotModel() const
	{
		return m_robotInstance ? m_robotInstance->robotModel() : nullptr;
	}

	const RobotModel* RobotStateStream::robotModelRef() const { return m_robotInstance ? m_robotInstance->robotModelRef() : nullptr; }

	Eigen::Isometry3d RobotStateStream::world_T_base() const { return m_robotInstance->world_T_base(); }

	void RobotStateStream::set_world_T_base(const Eigen::Isometry3d& world_T_base)
	{
		if (sameMatrix(world_T_base.matrix(), matrixToWorld()))
			return;
		setMatrixToWorld(world_T_base.matrix());
		// Already equal when init's synchronisation is in place; needed when a subclass bound
		// the instance directly.
		m_robotInstance->set_world_T_base(world_T_base);
	}

	void RobotStateStream::configuration(Vantorel::Properties* properties) const
	{
		if (!properties)
			return;
		Vantorel::Stream::configuration(properties);
		if (auto* block = properties->addSubProperties("Instance"))
		{
			// Without an instance the host's settings are still written, and the "Instance" child
			// stays as it was created.
			if (m_robotInstance)
				m_robotInstance->configuration(block);
			else
				VANTOREL_LOG(3, kCategory, "Could not get robot instance configuration");
		}
	}

	void RobotStateStream::configure(const Vantorel::Properties* properties)
	{
		if (!properties)
			return;
		Vantorel::Stream::configure(properties);
		// A missing child is not an error: the host part has been applied and the instance keeps
		// its current settings.
		if (const auto* block = properties->subProperties("Instance"))
		{
			if (m_robotInstance)
				m_robotInstance->configure(block);
			else
				VANTOREL_LOG(3, kCategory, "Could not configure robot instance");
		}
	}

	std::optional<Eigen::Isometry3d> RobotStateStream::base_T_effector_current()
	{
		// The record keeps its state alive, so the kinematics run outside the data mutex and
		// never hold up a publication.
		const auto data = lastData();
		if (!data || !data->robotState())
			return std::nullopt;
		// May run forward kinematics and fill the state's cache, which other holders of the same
		// state then reuse.
		return data->robotState()->base_T_effector();
	}

	Eigen::Isometry3d RobotStateStream::flange_T_effector() { return m_robotInstance->flange_T_effector(); }

	bool RobotStateStream::set_flange_T_effector(const Eigen::Isometry3d& flange_T_effector, bool alsoNominal)
	{
		if (!m_robotInstance)
		{
			VANTOREL_LOG(4, kCategory, "No instance present, can't configure flange_T_effector");
			return false;
		}
		// The override is applied first and is not rolled back, so a false result from the nominal
		// call below still leaves it in force. Asking for the nominal value on a stream without
		// support is ignored and returns true.
		m_robotInstance->set_flange_T_effector_override(flange_T_effector);
		if (alsoNominal && supportsSetting_flange_T_effector_nominal())
			return set_flange_T_effector_nominal(flange_T_effector);
		return true;
	}

	std::optional<Eigen::Isometry3d> RobotStateStream::flange_T_effector_nominal() { return std::nullopt; }

	bool RobotStateStream::set_flange_T_effector_nominal(const Eigen::Isometry3d&)
	{
		// set_flange_T_effector gets here only after the support query returned true, hence the
		// wording of the message.
		VANTOREL_LOG(4, kCategory,
			"This subclass of RobotStateStream declares support for setting flange_T_effector_nominal, but it does not implement "
			"set_flange_T_effector_nominal()");
		return false;
	}
}
