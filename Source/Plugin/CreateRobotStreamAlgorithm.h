#pragma once
// The algorithm through which a user makes a robot stream of any registered robot type.

#include "RobotEnumerations.h"
#include "RobotStreamPreset.h"

#include <Core/Parameter.h>
#include <Core/Properties.h>
#include <Lib/Algorithm.h>
#include <Lib/DataList.h>
#include <Lib/OwningDataList.h>

#include <memory>
#include <string>

namespace Vantorel::Robotics
{
	class RobotStateStream;

	/// Makes a robot stream through `RobotFactory`: the robot type is the name of a registered
	/// blueprint (by default the first one the factory lists), the stream type Simulated, State
	/// or Control, and the stream properties what the blueprint's stream creator reads (for a
	/// real robot its address). They travel in the configuration as the child set "Stream
	/// Properties"; panels of lower layers preset them through `RobotStreamPreset`. `compute`
	/// makes the stream and, with "start", starts it without waiting; `takeOutput` hands it over.
	///
	/// The algorithm does not follow later changes of the robot or stream type with new stream
	/// properties: `CreateRobotStreamController` does that.
	///
	/// Threads: the host's GUI thread.
	class CreateRobotStreamAlgorithm : public Vantorel::Algorithm, public RobotStreamPreset
	{
	public:
		/// Reads the factory's robot types (robot type and its choices) and the first type's
		/// stream properties for a simulated stream; without registered types both stay empty.
		CreateRobotStreamAlgorithm();
		~CreateRobotStreamAlgorithm() override;

		/// Fits only the empty selection; with a slot, also creates the algorithm there for the
		/// caller, who owns it.
		static bool createCompatible(const Vantorel::DataList& data, Vantorel::Algorithm** slot = nullptr);

		/// The parameters, then "Stream Properties" as read; a configuration without that child
		/// leaves the stream properties as they are.
		void configure(const Vantorel::Properties* properties) override;
		/// The parameters and the child "Stream Properties".
		void configuration(Vantorel::Properties* properties) const override;

		/// The two parameters, and the stream properties named "Stream Properties".
		void presetStream(RobotStreamType type, const std::string& robot,
			const Vantorel::Properties& properties) override;

		/// Makes the stream (replacing one not yet taken); when "start" is set, opens it and
		/// starts it on the stream's own thread without waiting for the start.
		/// Status 0 with a stream; status 1, with "Could not create robot stream" logged, when
		/// the factory gives none; an error logged just before it says why (an unknown robot or
		/// stream type, named with the accepted ones).
		void compute() override;
		/// The stream of the last compute, if it has not been taken yet.
		Vantorel::OwningDataList takeOutput() override;

		const Vantorel::Properties& streamProperties() const { return m_streamProperties; }
		void setStreamProperties(const Vantorel::Properties& properties) { m_streamProperties = properties; }

		Vantorel::Parameter<RobotStreamType> streamType{"streamType", RobotStreamType::Simulated, this};
		Vantorel::Parameter<std::string> robotType{"robotType", std::string(), this};
		Vantorel::Parameter<bool> start{"start", true, this};

	private:
		std::unique_ptr<RobotStateStream> m_output;
		Vantorel::Properties m_streamProperties;
	};
}
