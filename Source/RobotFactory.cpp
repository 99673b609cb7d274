/*
 * Keeps robot blueprints in a map by name and answers requests for models, creation properties,
 * streams and control widgets by looking up the name and calling the matching function of the
 * blueprint. Registration must come first: an unknown name ends the lookup in an empty result
 * before a blueprint function runs. Models take one more step, a cache of successful loads that is
 * consulted before the blueprints are.
 */
#include "RobotFactory.h"

#include "RobotStateStream.h"

namespace Vantorel::Robotics
{
	namespace
	{
		constexpr std::size_t kInitialBuckets = 8;
	}

	RobotFactory& RobotFactory::instance()
	{
		static RobotFactory factory;
		return factory;
	}

	RobotFactory::RobotFactory() : m_blueprints(kInitialBuckets), m_models(kInitialBuckets)
	{
		m_blueprints.max_load_factor(1.0f);
		m_models.max_load_factor(1.0f);
	}

	bool RobotFactory::registerBlueprint(RobotBlueprint&& blueprint)
	{
		// Checked before the insertion, since afterwards the name would always be found.
		// Registering A, B, A returns false, false, true and lists A twice, while the map holds
		// two blueprints, the later A among them.
		const bool replaced = m_blueprints.count(blueprint.name) > 0;
		m_robotNames.push_back(blueprint.name);
		std::string name = blueprint.name;
		m_blueprints[name] = std::move(blueprint);
		return replaced;
	}

	const RobotBlueprint* RobotFactory::find(const std::string& name) const
	{
		// The pointer survives later insertions, as a rehash does not move the map's elements, but
		// registering the same name again overwrites the object it points to.
		const auto found = m_blueprints.find(name);
		return found == m_blueprints.end() ? nullptr : &found->second;
	}

	std::optional<RobotBlueprint> RobotFactory::blueprint(const std::string& name) const
	{
		if (const auto* found = find(name))
			return *found;
		return std::nullopt;
	}

	std::vector<std::string> RobotFactory::supportedRobots() const { return m_robotNames; }

	std::shared_ptr<const RobotModel> RobotFactory::model(const std::string& name)
	{
		const auto cached = m_models.find(name);
		if (cached != m_models.end())
			return cached->second;
		auto loaded = loadModel(name);
		// A failed load is not remembered: the file may become readable, or the type be
		// registered, before the next request.
		if (loaded)
			m_models.emplace(name, loaded);
		return loaded;
	}

	std::shared_ptr<const RobotModel> RobotFactory::loadModel(const std::string& name) const
	{
		const auto* found = find(name);
		if (!found)
			return nullptr;
		// The blueprint's functions run on a copy, so that a function that registers blueprints
		// cannot pull its own blueprint away under it.
		const RobotBlueprint copy = *found;
		return copy.modelLoader();
	}

	std::optional<Vantorel::Properties> RobotFactory::streamCreationProperties(RobotStreamType type, const std::string& name) const
	{
		const auto* found = find(name);
		if (!found)
			return std::nullopt;
		const RobotBlueprint copy = *found;
		return copy.streamCreationProperties(type);
	}

	std::unique_ptr<RobotStateStream> RobotFactory::createStream(RobotStreamType type, const std::string& name,
		const Vantorel::Properties& properties) const
	{
		const auto* found = find(name);
		if (!found)
			return nullptr;
		const RobotBlueprint copy = *found;
		return copy.streamCreator(type, properties);
	}

	QWidget* RobotFactory::createCustomControlWidget(RobotStateStream& stream, Vantorel::ImageView3D* view) const
	{
		const auto* found = find(stream.robotType());
		if (!found)
			return nullptr;
		const RobotBlueprint copy = *found;
		return copy.customControlWidget(stream, view);
	}
}
