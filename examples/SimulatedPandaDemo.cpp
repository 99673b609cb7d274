// vantorel-panda-demo: a small client of the host layer and the plug-in's exported classes.
//
// It loads the plug-ins as `vantorel` does, creates a simulated Franka Emika Panda through the
// algorithm "Robotics;Create Robot Stream", moves it to its "ready" state with a joint motion
// and then 100 mm down with a Cartesian motion, through the stream's streaming control
// interfaces. While a motion runs it prints one line per 100 ms with the joint positions and
// the flange pose; at the end it says whether each motion ended well and how far the final
// flange pose is from the commanded one. Exit status 0 when everything ended well and the
// flange is within 1 mm of its target.

#include "CartesianInterpolationMotionGenerator.h"
#include "Constants.h"
#include "JointPositionMotionGenerator.h"
#include "Model/RobotModel.h"
#include "RobotControlInterfaces.h"
#include "RobotInstance.h"
#include "RobotState.h"
#include "RobotStateStream.h"

#include <Core/Log.h>
#include <Core/Properties.h>
#include <Lib/Algorithm.h>
#include <Lib/FactoryRegistry.h>
#include <Lib/OwningDataList.h>
#include <Lib/PluginLoader.h>

#include <Eigen/Geometry>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

using namespace Vantorel;
using namespace Vantorel::Robotics;

namespace
{
	using Clock = std::chrono::steady_clock;

	constexpr double kPi = 3.14159265358979323846;
	/// How far the Cartesian motion goes down, in millimetres.
	constexpr double kCartesianDistanceMm = 100.0;
	/// The largest distance between the final and the commanded flange position that counts as
	/// reached, in millimetres.
	constexpr double kPositionToleranceMm = 1.0;
	/// The largest joint error of the joint motion that counts as reached, in radians.
	constexpr double kJointToleranceRad = 1e-3;
	constexpr auto kPrintPeriod = std::chrono::milliseconds(100);
	constexpr auto kMotionDeadline = std::chrono::seconds(60);

	/// Limits for both motions: mm/s, rad/s, mm/s², rad/s².
	RateLimits demoLimits()
	{
		return RateLimits{80.0, 1.0, 200.0, 2.0};
	}

	bool loadPlugins(PluginLoader& loader)
	{
		std::set<std::string> seen;
		for (const auto& folder : PluginLoader::defaultFolders())
			if (seen.insert(folder).second)
				loader.loadFolder(folder);
		for (const auto& refusal : loader.refused())
			std::cerr << "Refused " << refusal.path << ": " << refusal.reason << std::endl;
		return !loader.plugins().empty();
	}

	/// The simulated Panda, made and started by "Robotics;Create Robot Stream"; null on failure.
	std::unique_ptr<RobotStateStream> createSimulatedPanda()
	{
		auto algorithm = FactoryRegistry::get().instantiateAlgorithm("Robotics.CreateRobotStream", DataList());
		if (!algorithm)
		{
			std::cerr << "The algorithm \"Robotics;Create Robot Stream\" is not available: is the robotics plug-in loaded?" << std::endl;
			return nullptr;
		}
		Properties properties;
		properties.setParam("robotType", std::string(ROBOT_NAME_FRANKA_PANDA));
		properties.setParam("streamType", 0); // Simulated
		properties.setParam("start", true);
		algorithm->configure(&properties);
		std::cout << "Running " << algorithm->factoryInfo().name << " (" << algorithm->factoryInfo().id << ") for a simulated "
				  << ROBOT_NAME_FRANKA_PANDA << std::endl;
		algorithm->compute();
		if (algorithm->status() != Algorithm::StatusSuccess)
			return nullptr;
		for (auto& item : algorithm->takeOutput().extractAll())
			if (auto* stream = dynamic_cast<RobotStateStream*>(item.get()))
			{
				item.release();
				return std::unique_ptr<RobotStateStream>(stream);
			}
		return nullptr;
	}

	/// Waits until the stream runs and has published its first state (it starts on a thread of
	/// its own).
	bool waitUntilPublishing(const RobotStateStream& stream)
	{
		const auto until = Clock::now() + std::chrono::seconds(30);
		while (Clock::now() < until)
		{
			if (stream.currentState() == Stream::State::Running && stream.lastRobotState())
				return true;
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		return false;
	}

	std::optional<Eigen::Isometry3d> world_T_flange(const RobotStateStream& stream, const RobotState& state)
	{
		const auto base_T_flange = state.base_T_flange();
		if (!base_T_flange)
			return std::nullopt;
		return stream.world_T_base() * *base_T_flange;
	}

	void printStateLine(const RobotStateStream& stream, double seconds)
	{
		const auto state = stream.lastRobotState();
		if (!state)
			return;
		char buffer[64];
		std::string line;
		std::snprintf(buffer, sizeof(buffer), "%6.2f s  joints [deg]", seconds);
		line += buffer;
		const Eigen::VectorXd& q = state->jointState().position.measured;
		for (Eigen::Index i = 0; i < q.size(); ++i)
		{
			std::snprintf(buffer, sizeof(buffer), " %7.1f", q[i] * 180.0 / kPi);
			line += buffer;
		}
		if (const auto flange = world_T_flange(stream, *state))
		{
			const Eigen::Vector3d p = flange->translation();
			const Eigen::Vector3d rpy = flange->rotation().eulerAngles(2, 1, 0).reverse() * 180.0 / kPi;
			std::snprintf(buffer, sizeof(buffer), "  flange [mm] %7.1f %7.1f %7.1f", p.x(), p.y(), p.z());
			line += buffer;
			std::snprintf(buffer, sizeof(buffer), "  rpy [deg] %6.1f %6.1f %6.1f", rpy.x(), rpy.y(), rpy.z());
			line += buffer;
		}
		std::cout << line << std::endl;
	}

	/// Waits for the motion's end while printing a line per 100 ms; whether it reported true.
	bool followMotion(const RobotStateStream& stream, const MotionResult& result, const std::string& what)
	{
		if (!result.future)
		{
			std::cout << what << ": the stream refused to start it (see the log)." << std::endl;
			return false;
		}
		const auto start = Clock::now();
		while (result.future->wait_for(kPrintPeriod) != std::future_status::ready)
		{
			printStateLine(stream, std::chrono::duration<double>(Clock::now() - start).count());
			if (Clock::now() - start > kMotionDeadline)
			{
				std::cout << what << ": did not end within " << kMotionDeadline.count() << " s." << std::endl;
				return false;
			}
		}
		printStateLine(stream, std::chrono::duration<double>(Clock::now() - start).count());
		return result.future->get();
	}

	std::optional<Eigen::VectorXd> readyState(const RobotModel& model)
	{
		const auto states = model.groupStates();
		const auto ready = states.find("ready");
		if (ready == states.end())
			return std::nullopt;
		const auto names = model.jointNames(true);
		Eigen::VectorXd target(static_cast<Eigen::Index>(names.size()));
		for (std::size_t i = 0; i < names.size(); ++i)
		{
			const auto value = ready->second.jointValues.find(names[i]);
			if (value == ready->second.jointValues.end() || value->second.empty())
				return std::nullopt;
			target[static_cast<Eigen::Index>(i)] = value->second.front();
		}
		return target;
	}

	struct Outcome
	{
		bool jointMotionWell = false;
		bool cartesianMotionWell = false;
		double positionErrorMm = -1.0;
	};

	Outcome runMotions(RobotStateStream& stream)
	{
		Outcome outcome;
		auto* joints = stream.controlInterface<JointStreamingControlInterface>();
		auto* cartesian = stream.controlInterface<CartesianStreamingControlInterface>();
		const auto model = stream.robotModel();
		if (!joints || !cartesian || !model)
		{
			std::cout << "The stream offers no streaming control." << std::endl;
			return outcome;
		}

		const auto ready = readyState(*model);
		if (!ready)
		{
			std::cout << "The robot has no \"ready\" state." << std::endl;
			return outcome;
		}
		std::cout << "Joint motion to \"ready\"" << std::endl;
		JointPositionMotionGenerator::Parameters jointParameters;
		jointParameters.target = *ready;
		jointParameters.rateLimits = demoLimits();
		const bool jointFinished =
			followMotion(stream, joints->startMotion(std::make_unique<JointPositionMotionGenerator>(std::move(jointParameters))), "Joint motion");
		const auto afterJoints = stream.lastRobotState();
		const double jointError = afterJoints ? (afterJoints->jointState().position.measured - *ready).cwiseAbs().maxCoeff() : INFINITY;
		outcome.jointMotionWell = jointFinished && jointError <= kJointToleranceRad;

		const auto start = afterJoints ? world_T_flange(stream, *afterJoints) : std::nullopt;
		if (!start)
		{
			std::cout << "The flange pose is not known." << std::endl;
			return outcome;
		}
		Eigen::Isometry3d target = *start;
		target.pretranslate(Eigen::Vector3d(0.0, 0.0, -kCartesianDistanceMm));
		std::cout << "Cartesian motion: " << kCartesianDistanceMm << " mm down" << std::endl;
		CartesianInterpolationMotionGenerator::Parameters cartesianParameters;
		// The Panda arm's effector is its flange, so the flange target is the effector target.
		cartesianParameters.target = target * stream.robotInstance()->flange_T_effector();
		cartesianParameters.rateLimits = demoLimits();
		const bool cartesianFinished = followMotion(stream,
			cartesian->startMotion(std::make_unique<CartesianInterpolationMotionGenerator>(std::move(cartesianParameters))),
			"Cartesian motion");
		const auto finalState = stream.lastRobotState();
		const auto finalFlange = finalState ? world_T_flange(stream, *finalState) : std::nullopt;
		if (finalFlange)
			outcome.positionErrorMm = (finalFlange->translation() - target.translation()).norm();
		outcome.cartesianMotionWell = cartesianFinished && finalFlange && outcome.positionErrorMm <= kPositionToleranceMm;
		return outcome;
	}

	int report(const Outcome& outcome)
	{
		std::cout << "Joint motion to \"ready\": " << (outcome.jointMotionWell ? "ended well" : "did NOT end well") << std::endl;
		std::cout << "Cartesian motion of " << kCartesianDistanceMm
				  << " mm: " << (outcome.cartesianMotionWell ? "ended well" : "did NOT end well") << std::endl;
		if (outcome.positionErrorMm >= 0.0)
		{
			char buffer[96];
			std::snprintf(buffer, sizeof(buffer), "Final flange position is %.3f mm from the commanded one (tolerance %.1f mm).",
				outcome.positionErrorMm, kPositionToleranceMm);
			std::cout << buffer << std::endl;
		}
		return outcome.jointMotionWell && outcome.cartesianMotionWell ? 0 : 1;
	}
}

int main()
{
	Log::setConsoleLevel(Log::Warning);
	int status = 1;
	{
		// The stream ends before the plug-in whose code it runs.
		PluginLoader loader;
		if (!loadPlugins(loader))
		{
			std::cerr << "No plug-in was found; set VANTOREL_PLUGIN_PATH to the folder of the robotics plug-in." << std::endl;
			return 1;
		}
		std::unique_ptr<RobotStateStream> stream = createSimulatedPanda();
		if (!stream)
		{
			std::cerr << "The simulated robot could not be created." << std::endl;
			return 1;
		}
		std::cout << "Created " << stream->name() << " (" << stream->robotType() << ")" << std::endl;
		if (!waitUntilPublishing(*stream))
			std::cerr << "The simulated robot did not start." << std::endl;
		else
			status = report(runMotions(*stream));
		stream->close();
	}
	return status;
}
