#pragma once
// The algorithm that turns a robot described by a URDF/SRDF pair on disk into a simulated
// robot stream.

#include <Core/Parameter.h>
#include <Lib/Algorithm.h>

#include <memory>
#include <string>

namespace Vantorel::Robotics
{
	class CustomModelFakeRobotControlStream;

	/// Makes a started `CustomModelFakeRobotControlStream` from a description folder ("Prefix"),
	/// the URDF and SRDF files relative to it, a planning group and a robot type name ("Name";
	/// the stream is called "<Name> Control Stream").
	///
	/// A compute fails (status 1, no output, the reason logged) when a file does not exist or
	/// the model cannot be read or parsed. Every compute ends the stream an earlier one left
	/// in the algorithm.
	///
	/// Threads: GUI thread; the model is read within `compute`.
	class LoadRobotModelAlgorithm : public Vantorel::Algorithm
	{
	public:
		LoadRobotModelAlgorithm();
		~LoadRobotModelAlgorithm() override;

		/// Every selection fits (it is not used); with `algorithm` given, a new algorithm is
		/// created there (the caller owns it).
		static bool createCompatible(const Vantorel::DataList& data, Vantorel::Algorithm** algorithm = nullptr);

		void compute() override;
		/// The stream of the last successful compute; the algorithm holds none afterwards.
		Vantorel::OwningDataList takeOutput() override;

		/// The robot type name of the new stream.
		Vantorel::Parameter<std::string> name{"Name", std::string(), this};
		/// The folder that holds the description.
		Vantorel::Parameter<std::string> prefix{"Prefix", std::string(), this};
		/// The URDF file, relative to the folder.
		Vantorel::Parameter<std::string> urdf{"URDF", std::string(), this};
		/// The SRDF file, relative to the folder.
		Vantorel::Parameter<std::string> srdf{"SRDF", std::string(), this};
		/// The SRDF planning group of the model.
		Vantorel::Parameter<std::string> group{"Group", std::string(), this};

	private:
		std::unique_ptr<CustomModelFakeRobotControlStream> m_output;
	};
}
