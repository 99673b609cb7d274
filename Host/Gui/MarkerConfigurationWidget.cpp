/*
 * Binds five spin boxes to a marker configuration that somebody else owns. `init` stores the
 * pointer and `refresh` copies the configuration's values into the editors; a completed edit
 * travels the other way through `apply`, which writes the editors back and shows what `invalidity`
 * reports. `m_refreshing` keeps the two directions apart, because the editors signal a changed
 * value in both.
 */
#include "Gui/MarkerConfigurationWidget.h"

#include <Vision/MarkerConfiguration.h>

#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QSpinBox>

namespace Vantorel
{
	namespace
	{
		QDoubleSpinBox* lengthBox(const char* key)
		{
			auto* box = new QDoubleSpinBox();
			box->setObjectName(key);
			box->setRange(0.01, 10000.0);
			box->setDecimals(3);
			box->setSuffix(" mm");
			box->setKeyboardTracking(false);
			return box;
		}

		QSpinBox* countBox(const char* key)
		{
			auto* box = new QSpinBox();
			box->setObjectName(key);
			box->setRange(2, 100);
			// Without tracking, typing 25 reports one change to 25 when the entry is completed,
			// not a first one to 2.
			box->setKeyboardTracking(false);
			return box;
		}
	}

	MarkerConfigurationWidget::MarkerConfigurationWidget(QWidget* parent)
		: QWidget(parent)
		, m_rows(countBox("rows"))
		, m_columns(countBox("columns"))
		, m_spacing(lengthBox("spacing"))
		, m_dotDiameter(lengthBox("dotDiameter"))
		, m_orientationDotDiameter(lengthBox("orientationDotDiameter"))
		, m_problem(new QLabel())
	{
		auto* form = new QFormLayout(this);
		form->setContentsMargins(0, 0, 0, 0);
		form->addRow(tr("Rows"), m_rows);
		form->addRow(tr("Columns"), m_columns);
		form->addRow(tr("Dot Spacing"), m_spacing);
		form->addRow(tr("Dot Diameter"), m_dotDiameter);
		form->addRow(tr("Orientation Dot Diameter"), m_orientationDotDiameter);
		m_problem->setWordWrap(true);
		m_problem->setStyleSheet("color: #b00000");
		form->addRow(m_problem);
		for (QSpinBox* box : {m_rows, m_columns})
			connect(box, qOverload<int>(&QSpinBox::valueChanged), this, [this] { apply(); });
		for (QDoubleSpinBox* box : {m_spacing, m_dotDiameter, m_orientationDotDiameter})
			connect(box, qOverload<double>(&QDoubleSpinBox::valueChanged), this, [this] { apply(); });
		// Starts with the editors disabled until a configuration is given.
		init(nullptr);
	}

	MarkerConfigurationWidget::~MarkerConfigurationWidget() = default;

	void MarkerConfigurationWidget::init(MarkerConfiguration* configuration)
	{
		m_configuration = configuration;
		refresh();
	}

	void MarkerConfigurationWidget::refresh()
	{
		// A `setValue` that changes a number signals, and `apply` would then copy all five editors
		// back while the later ones still hold old values: showing the new rows would overwrite
		// the new columns in the configuration.
		m_refreshing = true;
		// Without a configuration the editors keep the numbers last shown, but cannot be used.
		const bool enabled = m_configuration != nullptr;
		for (QWidget* editor : std::initializer_list<QWidget*>{m_rows, m_columns, m_spacing, m_dotDiameter, m_orientationDotDiameter})
			editor->setEnabled(enabled);
		if (m_configuration)
		{
			m_rows->setValue(m_configuration->rows);
			m_columns->setValue(m_configuration->columns);
			m_spacing->setValue(m_configuration->spacing);
			m_dotDiameter->setValue(m_configuration->dotDiameter);
			m_orientationDotDiameter->setValue(m_configuration->orientationDotDiameter);
			m_problem->setText(QString::fromStdString(m_configuration->invalidity().value_or(std::string())));
		}
		else
			m_problem->clear();
		m_refreshing = false;
	}

	void MarkerConfigurationWidget::apply()
	{
		if (m_refreshing || !m_configuration)
			return;
		m_configuration->rows = m_rows->value();
		m_configuration->columns = m_columns->value();
		m_configuration->spacing = m_spacing->value();
		m_configuration->dotDiameter = m_dotDiameter->value();
		m_configuration->orientationDotDiameter = m_orientationDotDiameter->value();
		// Asked after all five writes, so the message judges the complete set; no complaint gives
		// an empty line.
		m_problem->setText(QString::fromStdString(m_configuration->invalidity().value_or(std::string())));
	}
}
