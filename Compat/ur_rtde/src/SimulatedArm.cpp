/*
 * Keeps the process-wide table of simulated arms by host name and gives callers handles to them. A
 * SimulatedArm holds no state besides a shared ArmCore, to which its methods pass their work.
 * registerArm checks the name, builds an arm and adds it to the Registry; findArm and connectToArm
 * look it up there, the latter handing the core itself to the control and receive interfaces. The
 * Registry is created at its first use and then takes in the arms named in the environment, so
 * these are present before the first explicit registration is added.
 */
#include "ur_rtde/simulated_arm.h"

#include "ArmCore.h"
#include "ArmRegistry.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace ur_rtde::simulation
{
	namespace
	{
		constexpr const char* kEnvironmentVariable = "VANTOREL_SIMULATED_UR_ARMS";

		// Strips white space from both ends: " a " gives "a". The predicates take unsigned char
		// because std::isspace is undefined for negative char values.
		std::string trimmed(const std::string& text)
		{
			const auto begin = std::find_if_not(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
			const auto end = std::find_if_not(text.rbegin(), text.rend(), [](unsigned char c) { return std::isspace(c); }).base();
			// For text of white space only, the forward search stops at the end and the backward
			// one at the start. The range is then reversed, and this comparison turns it into an
			// empty string.
			return begin < end ? std::string(begin, end) : std::string();
		}

		class Registry
		{
		public:
			static Registry& instance()
			{
				// A local static is initialised once even when several threads arrive together, so
				// the environment is read without holding m_mutex. Later changes to the variable
				// have no effect.
				static Registry registry;
				return registry;
			}

			std::shared_ptr<SimulatedArm> add(const std::string& hostName, std::shared_ptr<SimulatedArm> arm)
			{
				std::lock_guard<std::mutex> lock(m_mutex);
				// emplace leaves the map untouched when the name is taken, so the arm registered
				// first stays and the new one is dropped as the exception leaves.
				if (!m_arms.emplace(hostName, arm).second)
					throw std::invalid_argument("A simulated UR arm is already registered as '" + hostName + "'");
				return arm;
			}

			bool remove(const std::string& hostName)
			{
				// Declared outside the inner block so that it is destroyed after the lock is
				// released. If a caller or an interface still shares the arm or its core, that
				// part lives on and merely can't be found by name.
				std::shared_ptr<SimulatedArm> removed;
				{
					std::lock_guard<std::mutex> lock(m_mutex);
					const auto it = m_arms.find(hostName);
					if (it == m_arms.end())
						return false;
					removed = std::move(it->second);
					m_arms.erase(it);
				}
				// The arm's thread is joined outside the registry's lock.
				return true;
			}

			std::shared_ptr<SimulatedArm> find(const std::string& hostName)
			{
				std::lock_guard<std::mutex> lock(m_mutex);
				const auto it = m_arms.find(hostName);
				return it == m_arms.end() ? nullptr : it->second;
			}

		private:
			Registry() { addFromEnvironment(); }

			/// "name=Model" entries separated by commas.
			void addFromEnvironment()
			{
				const char* value = std::getenv(kEnvironmentVariable);
				if (!value)
					return;
				std::istringstream entries(value);
				std::string entry;
				while (std::getline(entries, entry, ','))
				{
					entry = trimmed(entry);
					if (entry.empty())
						continue;
					// The first '=' separates name and model. "ur-a = UR5e" gives "ur-a" and UR5e,
					// while "ur-a" alone has no model and is refused below.
					const auto equals = entry.find('=');
					const std::string name = trimmed(entry.substr(0, equals));
					const std::optional<ArmModel> model =
						equals == std::string::npos ? std::nullopt : armModelFromName(trimmed(entry.substr(equals + 1)));
					// A bad entry is reported and skipped, so the remaining ones still register.
					// For a repeated name the first entry wins.
					if (name.empty() || !model || detail::isNetworkAddress(name) || m_arms.count(name))
					{
						std::cerr << kEnvironmentVariable << ": left out '" << entry
								  << "' (expected a new host name that is not a network address, '=', and UR5, UR5e, UR10 or UR10e)\n";
						continue;
					}
					m_arms.emplace(name, detail::ArmAccess::make(name, *model, ClockMode::Steady));
				}
			}

			std::mutex m_mutex;
			std::map<std::string, std::shared_ptr<SimulatedArm>> m_arms;
		};

	}

	// Compares with the text of armModelName, so both directions agree. The match is exact: "UR5e"
	// is found, "ur5e" gives nullopt. A new model has to be added to this list as well as to the
	// switch in armModelName.
	std::optional<ArmModel> armModelFromName(const std::string& name)
	{
		for (ArmModel model : {ArmModel::UR5, ArmModel::UR5e, ArmModel::UR10, ArmModel::UR10e})
			if (armModelName(model) == name)
				return model;
		return std::nullopt;
	}

	std::string armModelName(ArmModel model)
	{
		switch (model)
		{
		case ArmModel::UR5:
			return "UR5";
		case ArmModel::UR5e:
			return "UR5e";
		case ArmModel::UR10:
			return "UR10";
		case ArmModel::UR10e:
			return "UR10e";
		}
		// Reached only by a value that is none of the enumerators, such as a cast integer.
		return std::string();
	}

	// Writes the call as source-like text: an argument of one number stands bare, one of any other
	// length goes in brackets. A "moveJ" with {0, 1.5} and {1.05} becomes "moveJ([0, 1.5], 1.05)",
	// and an empty argument becomes "[]". Numbers have the stream's default six significant
	// digits.
	std::string RecordedCall::text() const
	{
		std::ostringstream out;
		out << name << "(";
		for (std::size_t i = 0; i < arguments.size(); ++i)
		{
			if (i > 0)
				out << ", ";
			const std::vector<double>& argument = arguments[i];
			if (argument.size() == 1)
			{
				out << argument.front();
				continue;
			}
			out << "[";
			for (std::size_t j = 0; j < argument.size(); ++j)
				out << (j > 0 ? ", " : "") << argument[j];
			out << "]";
		}
		out << ")";
		return out.str();
	}

	SimulatedArm::SimulatedArm(std::shared_ptr<detail::ArmCore> core) : m_core(std::move(core)) {}
	SimulatedArm::~SimulatedArm() = default;

	const std::string& SimulatedArm::hostName() const { return m_core->hostName(); }
	ArmModel SimulatedArm::model() const { return m_core->model(); }
	ClockMode SimulatedArm::clockMode() const { return m_core->clockMode(); }
	std::chrono::nanoseconds SimulatedArm::period() const { return m_core->period(); }
	std::vector<double> SimulatedArm::jointPositions() const { return m_core->jointPositions(); }
	void SimulatedArm::setJointPositions(const std::vector<double>& q) { m_core->setJointPositions(q); }
	std::vector<double> SimulatedArm::tcpPose() const { return m_core->tcpPoseOf(m_core->jointPositions()); }
	std::vector<double> SimulatedArm::tcpPoseOf(const std::vector<double>& q) const { return m_core->tcpPoseOf(q); }
	bool SimulatedArm::isMoving() const { return m_core->isMoving(); }
	bool SimulatedArm::inForceMode() const { return m_core->inForceMode(); }
	bool SimulatedArm::inTeachMode() const { return m_core->inTeachMode(); }
	std::uint64_t SimulatedArm::ticks() const { return m_core->ticks(); }
	void SimulatedArm::advance(std::chrono::nanoseconds duration) { m_core->advance(duration); }
	bool SimulatedArm::advanceUntilSteady(std::chrono::nanoseconds limit) { return m_core->advanceUntilSteady(limit); }
	void SimulatedArm::setSafetyMode(std::int32_t mode) { m_core->setSafetyMode(mode); }
	void SimulatedArm::setRuntimeState(std::uint32_t state) { m_core->setRuntimeState(state); }
	void SimulatedArm::setToolAnalogInputs(double input0, double input1) { m_core->setToolAnalogInputs(input0, input1); }
	void SimulatedArm::setToolAnalogInputTypes(std::uint32_t types) { m_core->setToolAnalogInputTypes(types); }
	void SimulatedArm::setTimestamp(double seconds) { m_core->setTimestamp(seconds); }
	void SimulatedArm::refuseNextMove() { m_core->refuseNextMove(); }
	void SimulatedArm::failNextRead(const std::string& variable) { m_core->failNextRead(variable); }
	void SimulatedArm::dropConnections() { m_core->dropConnections(); }
	void SimulatedArm::steadyAtNextPoll() { m_core->steadyAtNextPoll(); }
	std::vector<RecordedCall> SimulatedArm::calls() const { return m_core->calls(); }
	void SimulatedArm::clearCalls() { m_core->clearCalls(); }

	std::vector<RecordedCall> SimulatedArm::callsNamed(const std::string& name) const
	{
		std::vector<RecordedCall> named;
		// The matches are moved out of the list that calls() returns, which is right only while
		// that list is a copy and not the core's own log.
		for (RecordedCall& call : m_core->calls())
			if (call.name == name)
				named.push_back(std::move(call));
		return named;
	}

	// Leaves out the two status queries, which a polling caller may repeat any number of times, so
	// that the rest can be compared with an expected sequence.
	std::vector<RecordedCall> SimulatedArm::commands() const
	{
		std::vector<RecordedCall> commands;
		for (RecordedCall& call : m_core->calls())
			if (call.name != "isSteady" && call.name != "isConnected")
				commands.push_back(std::move(call));
		return commands;
	}

	std::shared_ptr<SimulatedArm> registerArm(const std::string& hostName, ArmModel model, ClockMode clock)
	{
		if (hostName.empty())
			throw std::invalid_argument("A simulated UR arm needs a host name");
		if (detail::isNetworkAddress(hostName))
			throw std::invalid_argument("'" + hostName + "' is a network address; simulated UR arms take names such as \"ur-sim-a\"");
		// The arm is fully built before add() looks for a duplicate, so a refused name still costs
		// one construction.
		return Registry::instance().add(hostName, detail::ArmAccess::make(hostName, model, clock));
	}

	bool unregisterArm(const std::string& hostName) { return Registry::instance().remove(hostName); }

	std::shared_ptr<SimulatedArm> findArm(const std::string& hostName) { return Registry::instance().find(hostName); }
}

namespace ur_rtde::simulation::detail
{
	// Returns the core and not the SimulatedArm, so an open interface keeps the core alive even
	// after unregisterArm.
	std::shared_ptr<ArmCore> connectToArm(const std::string& hostName)
	{
		const std::shared_ptr<SimulatedArm> arm = findArm(hostName);
		if (!arm)
			throw std::runtime_error("Could not connect to the robot at '" + hostName + "': no robot answers at that host name");
		return ArmAccess::core(*arm);
	}

	std::shared_ptr<SimulatedArm> ArmAccess::make(const std::string& hostName, ArmModel model, ClockMode clock)
	{
		// Plain new keeps the constructor call inside ArmAccess; std::make_shared would call it
		// from library code, which needs a public constructor.
		return std::shared_ptr<SimulatedArm>(new SimulatedArm(std::make_shared<ArmCore>(hostName, model, clock)));
	}

	bool isNetworkAddress(const std::string& hostName)
	{
		// A colon is enough to count as an address, so "name:30004" is refused along with IPv6
		// literals.
		if (hostName == "localhost" || hostName.find(':') != std::string::npos)
			return true;
		const bool digitsAndDots = std::all_of(hostName.begin(), hostName.end(), [](unsigned char c) { return std::isdigit(c) || c == '.'; });
		return digitsAndDots && std::any_of(hostName.begin(), hostName.end(), [](unsigned char c) { return std::isdigit(c); });
	}
}
