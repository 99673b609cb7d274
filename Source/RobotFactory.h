#pragma once
// The process-wide registry of robot types.

#include "RobotBlueprint.h"
#include "RobotEnumerations.h"

#include <Core/Properties.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QWidget;

namespace Vantorel
{
	class ImageView3D;
}

namespace Vantorel::Robotics
{
	class RobotModel;
	class RobotStateStream;

	/// The robot types the system offers, by name: the plug-in registers its built-in
	/// blueprints when it is initialised, other plug-ins may add theirs. Makes streams and
	/// custom control widgets by robot type and loads each type's model once, then shares it.
	///
	/// An unregistered name never throws: the queries return an empty result and call nothing.
	/// Exceptions of a blueprint's functions pass through to the caller.
	///
	/// Threads: no lock. Registration happens during the plug-in's initialisation, queries on
	/// the GUI thread; calls from several threads must not overlap.
	class RobotFactory
	{
	public:
		/// The single factory, made on first use and destroyed when the library is unloaded.
		static RobotFactory& instance();

		RobotFactory(const RobotFactory&) = delete;
		RobotFactory& operator=(const RobotFactory&) = delete;

		/// Files `blueprint` under its name, replacing an earlier one of that name, and appends
		/// the name to `supportedRobots` (also when it is already listed). True when the name
		/// was registered before, false for a new name.
		bool registerBlueprint(RobotBlueprint&& blueprint);
		/// A copy of the blueprint registered under `name`.
		std::optional<RobotBlueprint> blueprint(const std::string& name) const;
		/// Every registration's name in registration order, repeated ones included.
		std::vector<std::string> supportedRobots() const;
		/// The type's model, loaded by its blueprint on the first call and shared afterwards.
		/// Null for an unregistered name or when loading yields nothing; such a result is not
		/// kept, so a later call (or a later registration) tries again.
		std::shared_ptr<const RobotModel> model(const std::string& name);
		std::optional<Vantorel::Properties> streamCreationProperties(RobotStreamType type, const std::string& name) const;
		/// A new stream of the type, not started; null for an unregistered name.
		std::unique_ptr<RobotStateStream> createStream(RobotStreamType type, const std::string& name, const Vantorel::Properties& properties) const;
		/// The custom widget of the stream's robot type (`robotType()`); null when the type is
		/// not registered or offers none. The caller owns the widget.
		QWidget* createCustomControlWidget(RobotStateStream& stream, Vantorel::ImageView3D* view) const;

	private:
		RobotFactory();
		std::shared_ptr<const RobotModel> loadModel(const std::string& name) const;
		const RobotBlueprint* find(const std::string& name) const;

		std::unordered_map<std::string, RobotBlueprint> m_blueprints;
		std::vector<std::string> m_robotNames;
		std::unordered_map<std::string, std::shared_ptr<const RobotModel>> m_models;
	};
}
