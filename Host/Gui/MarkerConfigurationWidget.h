#pragma once
// An editor of a `MarkerConfiguration` that works on the configuration in place.

#include <QtWidgets/QWidget>

class QDoubleSpinBox;
class QLabel;
class QSpinBox;

namespace Vantorel
{
	class MarkerConfiguration;

	/// Shows the settings of one marker configuration (rows, columns, dot spacing, dot and
	/// orientation-dot diameters; the editors carry those keys as object names) and writes
	/// every edit straight into that configuration, so that whoever owns it sees the change
	/// (and its parameters' change signals fire). A line below the editors tells when the
	/// settings do not describe a marker. The configuration must outlive the widget or be
	/// replaced by `init` first; without one the editors are disabled.
	///
	/// Threads: GUI thread only.
	class MarkerConfigurationWidget : public QWidget
	{
		Q_OBJECT

	public:
		explicit MarkerConfigurationWidget(QWidget* parent = nullptr);
		~MarkerConfigurationWidget() override;

		/// Edits `configuration` from now on (null: nothing) and shows its values.
		void init(MarkerConfiguration* configuration);
		MarkerConfiguration* configuration() const { return m_configuration; }

		/// Shows the configuration's current values again (after code changed it).
		void refresh();

	private:
		void apply();

		MarkerConfiguration* m_configuration = nullptr;
		QSpinBox* m_rows;
		QSpinBox* m_columns;
		QDoubleSpinBox* m_spacing;
		QDoubleSpinBox* m_dotDiameter;
		QDoubleSpinBox* m_orientationDotDiameter;
		QLabel* m_problem;
		bool m_refreshing = false;
	};
}
