/*
 * Moves a robot's flange along with one tracked instrument by sending goals into a streaming
 * motion on the slave. compute starts such a motion. Tracking samples then drive onStreamData,
 * which finds the instrument, builds a goal relative to two reference poses and, while the switch
 * is on, passes it to feed, which converts it for whichever generator is running. Samples arrive
 * on the master's thread while parameters change elsewhere, so the handler works from atomics and
 * a locked copy of the name.
 */
#include "IO/TeleroboticsAlgorithm.h"

#include "Controllers/LimitedCartesianStreamingMotionGenerator.h"
#include "Controllers/StreamingMotionGenerator.h"
#include "RobotControlInterfaces.h"
#include "RoboticsPluginSettings.h"
#include "RobotInstance.h"
#include "RobotState.h"
#include "RobotStateStream.h"

#include <Core/DateTime.h>
#include <Core/Log.h>
#include <Core/RigidTransform.h>
#include <Gui/QtHelpers.h>
#include <Lib/DataList.h>
#include <Stream/TrackingStream.h>
#include <Stream/TrackingStreamData.h>

#include <QCoreApplication>

namespace Vantorel::Robotics
{
	namespace
	{
		const char* const kCategory = "TeleroboticsAlgorithm";

		/// Whether a sample's instrument pose can be followed.
		bool usable(const Vantorel::TrackingInstrument& instrument)
		{
			// A NaN quality fails the comparison too. The matrix must be rigid because its
			// rotation may become the master reference, which later goals invert.
			return instrument.active && instrument.quality > 0.0 && Vantorel::Math::isRigidTransform(instrument.matrix);
		}
	}

	// m_instrumentName can copy the parameter here because instrumentName is declared earlier in
	// the class and is therefore already built.
	TeleroboticsAlgorithm::TeleroboticsAlgorithm(Vantorel::TrackingStream* master, RobotStateStream* slave)
		: m_master(master)
		, m_slave(slave)
		, m_instrumentName(instrumentName.value())
		, m_mailbox(std::make_shared<FlangeGoalMailbox>())
		, m_alive(std::make_shared<TeleroboticsAlgorithm*>(this))
	{
		instrumentName.valueChanged.connect(this, [this](const Vantorel::ParameterBase&) {
			std::lock_guard<std::mutex> lock(m_parameterMutex);
			m_instrumentName = instrumentName.value();
		});
		enabled.valueChanged.connect(this, [this](const Vantorel::ParameterBase&) {
			const bool on = enabled.value();
			// Every switch on measures from the flange's pose at that moment.
			if (on)
				m_retakeReferences.store(true);
			// Stored after the flag, since onStreamData reads the switch first and the flag
			// second: a sample that sees the switch on also finds the request for new references.
			m_enabled.store(on);
		});
		if (m_master)
			m_master->signalStreamData.connect(this, [this](const std::shared_ptr<const Vantorel::StreamData>& data) { onStreamData(data); });
	}

	TeleroboticsAlgorithm::~TeleroboticsAlgorithm()
	{
		// Waits for a running handler: the master's signal serialises emissions and disconnects.
		disconnectAll();
		m_alive.reset();
	}

	bool TeleroboticsAlgorithm::createCompatible(const Vantorel::DataList& data, Vantorel::Algorithm** algorithm)
	{
		if (data.size() != 2)
			return false;
		Vantorel::TrackingStream* master = nullptr;
		RobotStateStream* slave = nullptr;
		for (std::size_t i = 0; i < data.size(); ++i)
		{
			if (!master)
				master = dynamic_cast<Vantorel::TrackingStream*>(data.get(i));
			if (!slave)
				slave = dynamic_cast<RobotStateStream*>(data.get(i));
		}
		if (!master || !slave || !slave->controlInterface<JointStreamingControlInterface>())
			return false;
		if (algorithm)
			*algorithm = new TeleroboticsAlgorithm(master, slave);
		return true;
	}

	void TeleroboticsAlgorithm::compute()
	{
		if (!m_master || !m_slave)
		{
			VANTOREL_LOG(4, kCategory, "Missing input stream");
			setStatus(3);
			return;
		}
		auto* joints = m_slave->controlInterface<JointStreamingControlInterface>();
		if (!joints)
		{
			VANTOREL_LOG(4, kCategory, "The slave stream doesn't support any required control interface");
			setStatus(3);
			return;
		}
		LimitedCartesianStreamingMotionGenerator::Parameters parameters;
		parameters.limits = RoboticsPluginSettings().hardRateLimits();
		parameters.maxTranslationalJerk = 10.0 * parameters.limits.maxTranslationalAcceleration;
		parameters.maxRotationalJerk = 10.0 * parameters.limits.maxRotationalAcceleration;
		// The rotational speed limit bounds every joint as well (a robot's own guard stops a
		// joint that turns faster); a joint may reach that speed within a tenth of a second,
		// which the flange's own limits leave to the joints except next to a singularity.
		parameters.maxJointVelocity = parameters.limits.maxRotationalVelocity;
		parameters.maxJointAcceleration = 10.0 * parameters.maxJointVelocity;
		parameters.cycleTime = 0.001;
		parameters.inputTimeout = static_cast<double>(kInputTimeoutMs) / 1000.0;
		auto generator = std::make_unique<LimitedCartesianStreamingMotionGenerator>(parameters, m_slave->robotInstance(), m_mailbox);
		// Taken before the move empties the pointer. feed compares this address to recognise the
		// generator and does not dereference it.
		const void* address = generator.get();
		// New references: the motion starts from where the flange is now.
		m_retakeReferences.store(true);
		const MotionResult result = joints->startMotion(std::move(generator));
		if (!result.future)
		{
			VANTOREL_LOG(4, kCategory, "The slave stream refused the tele-operation motion");
			setStatus(1);
			return;
		}
		m_startedGenerator.store(address);
		setStatus(0);
	}

	void TeleroboticsAlgorithm::disable()
	{
		// The atomic goes off at once, while the parameter may follow later on the GUI thread.
		// Clearing m_wasEnabled makes the next sample with the switch on count as newly enabled.
		m_enabled.store(false);
		m_wasEnabled = false;
		if (QCoreApplication::instance() && !Vantorel::QtHelpers::isMainThread())
		{
			// The parameter belongs to the GUI thread, where the panel writes it.
			std::weak_ptr<TeleroboticsAlgorithm*> alive = m_alive;
			Vantorel::QtHelpers::runOnMainThread([alive] {
				if (const auto self = alive.lock())
					(*self)->enabled = false;
			});
			return;
		}
		std::lock_guard<std::mutex> lock(m_parameterMutex);
		enabled = false;
	}

	bool TeleroboticsAlgorithm::checkInputLost(std::uint64_t now)
	{
		// Adding to the stored time instead of subtracting it keeps the unsigned numbers from
		// wrapping when the clock steps back: with a last usable sample at 1000, a reading of 900
		// is still below 1200. The input counts as lost from 1200 on.
		if (!m_enabled.load() || !m_lastUsableMs || now < *m_lastUsableMs + kInputTimeoutMs)
			return false;
		VANTOREL_LOG(4, kCategory, "Tracking input lost; tele-operation disabled");
		disable();
		return true;
	}

	void TeleroboticsAlgorithm::onStreamData(const std::shared_ptr<const Vantorel::StreamData>& data)
	{
		const auto* tracking = dynamic_cast<const Vantorel::TrackingStreamData*>(data.get());
		if (!tracking)
			return;
		const std::uint64_t now = Vantorel::DateTime::currentMillisecondsSinceEpochUtc();
		const bool enabledNow = m_enabled.load();
		// The exchange consumes the request, so it resets the references once. The flag also
		// catches a switch turned off and on between two samples, which m_wasEnabled cannot show.
		const bool retake = m_retakeReferences.exchange(false);
		if ((enabledNow && !m_wasEnabled) || retake)
		{
			// Enabling, or a new motion: measure from here, so that the robot does not jump.
			m_masterReference.reset();
			m_slaveReference.reset();
			// Grants a full timeout from now; an old time from before the switch came on could
			// otherwise turn it off on this very sample.
			m_lastUsableMs = now;
		}
		m_wasEnabled = enabledNow;

		std::string name;
		{
			std::lock_guard<std::mutex> lock(m_parameterMutex);
			name = m_instrumentName;
		}
		const Vantorel::TrackingInstrument* instrument = nullptr;
		for (const auto& candidate : tracking->instruments())
			if (candidate.id.name == name)
			{
				instrument = &candidate;
				break;
			}
		if (!instrument)
		{
			VANTOREL_LOG(4, "", "Failed to find tracking instrument");
			checkInputLost(now);
			return;
		}
		if (!usable(*instrument))
		{
			checkInputLost(now);
			return;
		}
		// Checked before the time is renewed: the first usable sample after a gap of 200 ms or
		// more still turns the switch off instead of resuming the motion.
		if (checkInputLost(now))
			return;
		m_lastUsableMs = now;
		const Eigen::Matrix4d& m = instrument->matrix;
		if (!m_masterReference)
		{
			// This sample becomes the zero point and yields no goal; the slave's reference is read
			// with a later usable sample.
			m_masterReference = m;
			return;
		}
		if (!m_slaveReference)
		{
			const auto last = m_slave ? m_slave->lastData() : nullptr;
			const RobotState* state = last ? last->robotState() : nullptr;
			const auto base_T_flange = state ? state->base_T_flange() : std::nullopt;
			if (!base_T_flange)
			{
				VANTOREL_LOG(4, "", "Failed to retrieve robot last pose");
				return;
			}
			m_slaveReference = *base_T_flange;
		}
		const Eigen::Matrix3d rMaster0 = m_masterReference->topLeftCorner<3, 3>();
		Eigen::Matrix4d goal = Eigen::Matrix4d::Identity();
		// The master's turn since its reference is multiplied from the right, so it acts in the
		// flange's frame. An unturned instrument gives back the flange's reference rotation.
		goal.topLeftCorner<3, 3>() = m_slaveReference->linear() * rMaster0.inverse() * m.topLeftCorner<3, 3>();
		// Displacements carry over one to one: with the flange reference at (400, 0, 300) and the
		// master's at (10, 0, 0), an instrument at (15, 0, 0) gives (405, 0, 300).
		goal.topRightCorner<3, 1>() = m_slaveReference->translation() + (m.topRightCorner<3, 1>() - m_masterReference->topRightCorner<3, 1>());
		goalPoseSignal.emitSignal(goal);
		// Read afresh, because the switch may have gone off since enabledNow was taken. Listeners
		// of the signal get the goal either way.
		if (m_enabled.load())
			feed(goal);
	}

	// Needs a non-null m_slave, which holds here: a goal exists only once m_slaveReference has
	// been read from that stream.
	void TeleroboticsAlgorithm::feed(const Eigen::Matrix4d& goal)
	{
		auto* status = m_slave->controlInterface<StatusInterface>();
		MotionGeneratorBase* active = status ? status->activeMotionGenerator() : nullptr;
		if (!active)
		{
			VANTOREL_LOG(4, kCategory, "Motion enabled but no motion generator is active");
			disable();
			return;
		}
		const auto instance = m_slave->robotInstance();
		const Eigen::Isometry3d base_T_flange(goal);
		// The goal is in the robot's base frame, the generators work in the world's. Without an
		// instance the two frames are taken as one.
		const Eigen::Isometry3d world_T_flange = instance ? instance->world_T_base() * base_T_flange : base_T_flange;
		if (static_cast<const void*>(active) == m_startedGenerator.load())
		{
			// Our own generator: the mailbox outlives it, so the motion may end meanwhile.
			m_mailbox->post(world_T_flange);
			return;
		}
		// Another module's generator: it takes world effector poses or joint positions.
		if (auto* cartesian = dynamic_cast<StreamingMotionGenerator<Eigen::Isometry3d>*>(active))
		{
			cartesian->updateGoal(instance ? world_T_flange * instance->flange_T_effector() : world_T_flange);
			return;
		}
		if (auto* jointGenerator = dynamic_cast<StreamingMotionGenerator<Eigen::VectorXd>*>(active))
		{
			const auto last = m_slave->lastData();
			const RobotState* state = last ? last->robotState() : nullptr;
			// Drops this goal but leaves the switch on, as the failed solutions below do, so a
			// later sample can be followed again.
			if (!instance || !state)
				return;
			// The solver places the chain's tip, which need not be the flange (a hand's tool centre).
			const auto cartesian = state->cartesianState();
			const auto flange_T_tip = cartesian ? flange_T_chainTip(*instance, *cartesian) : std::nullopt;
			if (!flange_T_tip)
			{
				VANTOREL_LOG(3, kCategory, "Inverse kinematics failed, not moving");
				return;
			}
			auto& robot = const_cast<RobotInstance&>(*instance);
			const auto solution = robot.inverseKinematicsForTree(world_T_flange * *flange_T_tip, state->jointState().position.desiredOrMeasured());
			if (!solution)
			{
				VANTOREL_LOG(3, kCategory, "Inverse kinematics failed, not moving");
				return;
			}
			jointGenerator->updateGoal(*solution);
			return;
		}
		VANTOREL_LOG(4, kCategory, "Motion enabled but the active motion generator is not compatible");
		disable();
	}
}
