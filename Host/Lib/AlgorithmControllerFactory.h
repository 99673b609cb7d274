#pragma once
// Builds the controllers (panels) of a library's algorithms.

#include <Lib/AlgorithmController.h>

#include <memory>
#include <string>

namespace Vantorel
{
	class Algorithm;

	/// A factory of algorithm controllers, named after its library ("Robotics"). The host asks
	/// every registered factory in turn for a controller of an algorithm; a factory that does
	/// not know the algorithm answers null.
	class AlgorithmControllerFactory
	{
	public:
		AlgorithmControllerFactory(const AlgorithmControllerFactory&) = delete;
		AlgorithmControllerFactory& operator=(const AlgorithmControllerFactory&) = delete;
		explicit AlgorithmControllerFactory(std::string name) : m_name(std::move(name)) {}
		virtual ~AlgorithmControllerFactory();

		/// A new controller of `algorithm`, owned by the caller; null for a null algorithm or
		/// one this factory does not know.
		virtual std::unique_ptr<AlgorithmController> create(Algorithm* algorithm) const = 0;

		const std::string& name() const { return m_name; }

	private:
		std::string m_name;
	};
}
