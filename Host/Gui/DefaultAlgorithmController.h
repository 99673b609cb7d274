#pragma once
// The host's ready-made algorithm panel: a generated editor of the algorithm's parameters and
// a compute button.

#include <QtWidgets/QWidget>

#include <Lib/AlgorithmController.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace Vantorel
{
	class PropertiesWidget;

	/// A panel for any algorithm. From top to bottom: the title (when not empty), the
	/// properties widget showing the algorithm's `configuration`, the custom widgets in the
	/// order they were set, and the "Compute" button. The panel's layout (`layout()`, also
	/// `mainLayout()`) is a vertical box: widgets that callers add to it come after the button.
	///
	/// Two options, given at construction and changeable later:
	/// - configure-on-change: an edit in the properties widget configures the algorithm at once
	///   (with the edited key, or the whole child set that holds it); off, the algorithm is
	///   configured from the widget only when it is computed;
	/// - camel-case splitting: keys without a label are shown split at their capitals
	///   ("maxVelocity" as "Max Velocity").
	///
	/// Edits reach `onParameterChanged` and the button reaches `onCompute`; subclasses override
	/// them and call the base version where they extend it. Exceptions that leave either are
	/// logged (level 4, category "DefaultAlgorithmController") and go no further.
	///
	/// Threads: GUI thread only.
	class DefaultAlgorithmController : public QWidget, public AlgorithmController
	{
		Q_OBJECT

	public:
		DefaultAlgorithmController(Algorithm* algorithm, const std::string& title = std::string(), bool configureOnChanged = false,
			bool splitCamelCase = false);
		~DefaultAlgorithmController() override;

		/// Shows the algorithm's configuration as it is now.
		void init() override;

		/// Adds `widget` under `name`, below the properties widget; the controller owns it from
		/// now on. When the algorithm has a parameter or child set of that name, the widget
		/// edits it instead of the properties widget, which no longer shows it. A widget set earlier under the same name is destroyed and replaced in place.
		/// A null widget only removes the earlier one.
		void setCustomWidget(const std::string& name, QWidget* widget);
		/// The custom widget of `name`; null when there is none.
		QWidget* customWidget(const std::string& name) const;

		void setConfigureOnChanged(bool configureOnChanged) { m_configureOnChanged = configureOnChanged; }
		bool configureOnChanged() const { return m_configureOnChanged; }
		void setSplitCamelCase(bool split);
		bool splitCamelCase() const;

		/// Hides (true) or shows (false) the "Compute" button.
		void hideComputeButton(bool hide = true);
		QPushButton* computeButton() const { return m_computeButton; }
		PropertiesWidget* propertiesWidget() const { return m_propertiesWidget; }
		QVBoxLayout* mainLayout() const { return m_layout; }

		/// Shows the algorithm's current configuration in the properties widget.
		void updatePropertiesWidget();

		/// Asks the application to close this controller's algorithm (the controller ends with
		/// it). Deferred (true), the request is made at the next turn of the event loop, which is
		/// the only safe way from inside the controller's own handlers and is dropped when the
		/// controller ends first; otherwise it is made at once. Without an application nothing
		/// happens.
		void closeAlgorithm(bool deferred = true);

		/// The compute action: configures the algorithm from the properties widget, computes it
		/// and hands its output to the application's data model (without an application the
		/// output is discarded), then shows the algorithm's configuration again.
		virtual void onCompute();
		/// The user changed the key `name` (a path "Group/key" inside child sets) in the
		/// properties widget. With configure-on-change the algorithm is configured with it.
		virtual void onParameterChanged(const std::string& name);

	private:
		void guarded(const char* action, const std::function<void()>& work);

		QVBoxLayout* m_layout;
		QLabel* m_title = nullptr;
		PropertiesWidget* m_propertiesWidget;
		QVBoxLayout* m_customLayout;
		QPushButton* m_computeButton;
		std::vector<std::pair<std::string, QWidget*>> m_customWidgets;
		bool m_configureOnChanged;
	};
}
