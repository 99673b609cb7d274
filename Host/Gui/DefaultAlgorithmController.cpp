/*
 * Shows an algorithm's settings in an editor panel and runs the algorithm from it. The properties
 * widget is filled from the algorithm's configuration, less the settings that custom widgets
 * serve. An edit can send the changed entry back at once, while the button sends everything shown,
 * computes, passes the results to the application's data model and refills the widget. Both paths
 * run inside `guarded`, and without an algorithm they do nothing.
 */
#include "Gui/DefaultAlgorithmController.h"

#include "Gui/PropertiesWidget.h"

#include <Core/Log.h>
#include <Core/Properties.h>
#include <Lib/Algorithm.h>
#include <Lib/ApplicationController.h>
#include <Lib/DataModel.h>

#include <QtCore/QTimer>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <exception>

namespace Vantorel
{
	namespace
	{
		const char* const logCategory = "DefaultAlgorithmController";
	}

	DefaultAlgorithmController::DefaultAlgorithmController(Algorithm* algorithm, const std::string& title, bool configureOnChanged,
		bool splitCamelCase)
		: AlgorithmController(algorithm)
		, m_layout(new QVBoxLayout(this))
		, m_propertiesWidget(new PropertiesWidget())
		, m_customLayout(new QVBoxLayout())
		, m_computeButton(new QPushButton(tr("Compute")))
		, m_configureOnChanged(configureOnChanged)
	{
		if (!title.empty())
		{
			m_title = new QLabel(QString::fromStdString(title));
			QFont font = m_title->font();
			font.setBold(true);
			m_title->setFont(font);
			m_layout->addWidget(m_title);
		}
		m_propertiesWidget->setSplitCamelCase(splitCamelCase);
		m_layout->addWidget(m_propertiesWidget);
		m_customLayout->setContentsMargins(0, 0, 0, 0);
		// Lies between the properties and the button, so custom widgets appear there in the order
		// they were added.
		m_layout->addLayout(m_customLayout);
		m_layout->addWidget(m_computeButton);

		connect(m_propertiesWidget, &PropertiesWidget::valueEdited, this, [this](const QString& path) {
			const std::string name = path.toStdString();
			guarded("Handling the change of a parameter", [this, &name] { onParameterChanged(name); });
		});
		connect(m_computeButton, &QPushButton::clicked, this, [this] { guarded("Computing the algorithm", [this] { onCompute(); }); });
		updatePropertiesWidget();
	}

	DefaultAlgorithmController::~DefaultAlgorithmController() = default;

	void DefaultAlgorithmController::init()
	{
		updatePropertiesWidget();
	}

	void DefaultAlgorithmController::guarded(const char* action, const std::function<void()>& work)
	{
		// Exceptions must not cross into Qt's event loop.
		try
		{
			// An exception ends the work where it is thrown: if `compute` throws, no output is
			// collected and the widget is not refilled.
			work();
		}
		catch (const std::exception& e)
		{
			VANTOREL_LOG(4, logCategory, action << " failed: " << e.what());
		}
		catch (...)
		{
			VANTOREL_LOG(4, logCategory, action << " failed.");
		}
	}

	// Ties a widget to the setting called `name`. A new widget takes the old one's place and a
	// null one removes it; either way the old widget is deleted, so callers must not keep pointers
	// to it.
	void DefaultAlgorithmController::setCustomWidget(const std::string& name, QWidget* widget)
	{
		for (auto it = m_customWidgets.begin(); it != m_customWidgets.end(); ++it)
		{
			if (it->first != name)
				continue;
			if (it->second == widget)
				return;
			// Asked before the delete, which takes the widget out of the layout. Replacing B in A,
			// B, C gives index 1, and inserting at 1 into A, C restores the order.
			const int index = m_customLayout->indexOf(it->second);
			delete it->second;
			if (widget)
			{
				m_customLayout->insertWidget(index, widget);
				it->second = widget;
			}
			else
				m_customWidgets.erase(it);
			// The loop must end here, as the erase has invalidated `it`.
			return;
		}
		if (!widget)
			return;
		m_customLayout->addWidget(widget);
		m_customWidgets.emplace_back(name, widget);
		// Refills the generic editor, so that the setting now served by the custom widget leaves
		// it.
		updatePropertiesWidget();
	}

	QWidget* DefaultAlgorithmController::customWidget(const std::string& name) const
	{
		for (const auto& [key, widget] : m_customWidgets)
			if (key == name)
				return widget;
		return nullptr;
	}

	void DefaultAlgorithmController::setSplitCamelCase(bool split)
	{
		m_propertiesWidget->setSplitCamelCase(split);
	}

	bool DefaultAlgorithmController::splitCamelCase() const
	{
		return m_propertiesWidget->splitCamelCase();
	}

	void DefaultAlgorithmController::hideComputeButton(bool hide)
	{
		m_computeButton->setHidden(hide);
	}

	void DefaultAlgorithmController::updatePropertiesWidget()
	{
		Properties configuration;
		if (algorithm())
			algorithm()->configuration(&configuration);
		// A custom widget edits its key or child set itself; a second, generic editor of the
		// same setting would hold an older copy and write it back on compute.
		for (const auto& [name, widget] : m_customWidgets)
		{
			configuration.removeParam(name);
			// Repeats because several child sets may share the name; each pass removes the one
			// just found.
			while (const Properties* child = configuration.subProperties(name))
				configuration.removeSubProperties(child);
		}
		m_propertiesWidget->setProperties(configuration, algorithm());
	}

	void DefaultAlgorithmController::closeAlgorithm(bool deferred)
	{
		auto close = [this] {
			if (ApplicationController* app = application())
				app->closeAlgorithm(algorithm());
		};
		// The deferred call runs from the event loop, after the current handler has returned, and
		// is dropped if this controller is deleted first. The algorithm is looked up when the
		// close runs.
		if (deferred)
			QTimer::singleShot(0, this, close);
		else
			close();
	}

	void DefaultAlgorithmController::onCompute()
	{
		Algorithm* target = algorithm();
		if (!target)
			return;
		Properties shown;
		m_propertiesWidget->configuration(&shown);
		// Sends all that is shown, so edits not yet passed on, as when `m_configureOnChanged` is
		// off, count in this run.
		target->configure(&shown);
		target->compute();
		OwningDataList output = target->takeOutput();
		if (ApplicationController* app = application())
			for (auto& item : output.extractAll())
				app->dataModel().add(std::move(item));
		// Shows the settings as the algorithm holds them after the run, should it have adjusted
		// any.
		updatePropertiesWidget();
	}

	void DefaultAlgorithmController::onParameterChanged(const std::string& name)
	{
		if (!m_configureOnChanged || !algorithm())
			return;
		Properties shown;
		m_propertiesWidget->configuration(&shown);
		// Only what was edited: values that code set on the algorithm since the widget was last
		// filled must not be overwritten by the widget's older copies.
		Properties edited;
		// A path with a slash names an entry inside a child set. For "filter/sigma" the slash is
		// at 6, so the whole group "filter" is sent, siblings included; a plain "sigma" sends that
		// one value.
		const auto slash = name.find('/');
		if (slash == std::string::npos)
		{
			if (const std::string* value = shown.paramText(name))
				edited.setParamText(name, *value);
		}
		else if (const Properties* group = shown.subProperties(name.substr(0, slash)))
			edited.addSubProperties(*group);
		algorithm()->configure(&edited);
	}
}
