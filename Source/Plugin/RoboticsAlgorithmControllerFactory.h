#pragma once
// The panels of the plug-in's algorithms.

#include <Core/NotCopyable.h>
#include <Lib/AlgorithmControllerFactory.h>

#include <memory>

namespace Vantorel::Robotics
{
	/// The controller factory "Robotics": recognises the plug-in's algorithms by dynamic type
	/// (so a subclass gets its base's controller) and builds their controllers; any other
	/// algorithm, and null, get none.
	///
	/// Threads: `create` builds widgets and so runs on the GUI thread; the factory keeps no state.
	class RoboticsAlgorithmControllerFactory : public Vantorel::AlgorithmControllerFactory, private Vantorel::Utils::NotCopyable
	{
	public:
		static constexpr const char* NAME = "Robotics";

		RoboticsAlgorithmControllerFactory();
		~RoboticsAlgorithmControllerFactory() override;

		/// A new controller owned by the caller; null for null or an algorithm of another kind.
		std::unique_ptr<Vantorel::AlgorithmController> create(Vantorel::Algorithm* algorithm) const override;
	};
}
