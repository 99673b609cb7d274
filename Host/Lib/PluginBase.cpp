/*
 * Supplies the plug-in defaults and registers a plug-in's factories under its own address, which
 * later serves as the key for removing them.
 */
#include "Lib/PluginBase.h"

#include "Lib/FactoryRegistry.h"

namespace Vantorel
{
	PluginBase::~PluginBase() = default;

	std::vector<std::string> PluginBase::dependencies() const
	{
		return {};
	}

	VantorelLibPlugin::~VantorelLibPlugin()
	{
		// The key must be the pointer that registerFactories passed. Removal happens here, while
		// the library holding the factories' code is still mapped.
		FactoryRegistry::get().removeFactoriesOf(this);
	}

	void VantorelLibPlugin::setApplicationController(ApplicationController* controller)
	{
		m_applicationController = controller;
	}

	void VantorelLibPlugin::registerFactories(std::unique_ptr<AlgorithmFactory> algorithmFactory,
		std::unique_ptr<AlgorithmControllerFactory> controllerFactory, std::unique_ptr<DataAnnotationFactory> annotationFactory)
	{
		auto& registry = FactoryRegistry::get();
		registry.addAlgorithmFactory(std::move(algorithmFactory), this);
		registry.addAlgorithmControllerFactory(std::move(controllerFactory), this);
		registry.addDataAnnotationFactory(std::move(annotationFactory), this);
	}
}
