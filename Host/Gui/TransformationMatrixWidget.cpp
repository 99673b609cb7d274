/*
 * Shows a 4x4 pose matrix as three translation and three angle fields, with an optional read-only
 * grid of all sixteen entries, and turns edits back into a matrix. The matrix and the angles are
 * held side by side: setMatrixSilent derives the angles from the matrix, while an angle edit
 * rebuilds the rotation block from the angles. Both paths end in showValues, which rewrites the
 * texts from these members. Only an accepted user edit emits matrixChanged, so a program may push
 * values in without getting them back.
 */
#include "Gui/TransformationMatrixWidget.h"

#include <QtCore/QLocale>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

#include <cmath>

namespace Vantorel
{
	namespace
	{
		/// Millimetres and degrees to a thousandth: finer than any hand can place a robot.
		constexpr int kDecimals = 3;

		// Uses the C locale, as the parsing in onEditingFinished does, so that a shown text reads
		// back with the same decimal point whatever the system's language.
		QString formatted(double value)
		{
			QString text = QLocale::c().toString(value, 'f', kDecimals);
			// A value that rounds to zero from below reads as zero, not "-0.000".
			if (text.startsWith(QLatin1Char('-')) && QLocale::c().toDouble(text) == 0.0)
				text.remove(0, 1);
			return text;
		}

		QLineEdit* makeField(QWidget* parent, const QString& name, const QString& toolTip, bool editable)
		{
			auto* field = new QLineEdit(parent);
			field->setObjectName(name);
			field->setToolTip(toolTip);
			field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
			field->setReadOnly(!editable);
			return field;
		}
	}

	TransformationMatrixWidget::TransformationMatrixWidget(const Eigen::Matrix4d& matrix, QWidget* parent,
		Pose::TransformationConvention /*convention: the numbers are the matrix's either way*/, const QString& label1, const QString& label2, int typeFlags,
		int optionFlags)
		: QWidget(parent)
	{
		// Lets the matrix travel as an argument of matrixChanged through queued connections, which
		// need the type registered.
		qRegisterMetaType<Eigen::Matrix4d>("Eigen::Matrix4d");
		const bool editable = (optionFlags & Editable) != 0;
		const bool showUnits = (optionFlags & ShowUnits) != 0;
		const bool showTranslation = (typeFlags & Translation) != 0;
		const bool showRotation = (typeFlags & Rotation) != 0;
		const bool axisNames = (optionFlags & AxisNames) != 0;
		// With names, each row of fields sits under a row of its names.
		const int translationRow = axisNames ? 1 : 0;
		// With names, the rows are names 0, fields 1, names 2, fields 3, and fieldRows is 4;
		// without them, fields take rows 0 and 1 and fieldRows is 2. The matrix grid goes into row
		// fieldRows, just below.
		const int rotationRow = axisNames ? 3 : 1;
		const int fieldRows = rotationRow + 1;

		auto* layout = new QGridLayout(this);
		layout->setContentsMargins(0, 0, 0, 0);
		auto* fromLabel = new QLabel(label1, this);
		fromLabel->setObjectName(QStringLiteral("label_frame1"));
		auto* toLabel = new QLabel(label2, this);
		toLabel->setObjectName(QStringLiteral("label_frame2"));
		// Columns: 0 holds the first label, 1 to 3 the axes, 4 the units and 5 the second label.
		// Both labels span all field rows.
		layout->addWidget(fromLabel, 0, 0, fieldRows, 1);
		layout->addWidget(toLabel, 0, 5, fieldRows, 1);

		static const char* const axes[] = {"x", "y", "z"};
		for (int i = 0; i < 3; ++i)
		{
			const QString axis = QString::fromLatin1(axes[i]);
			QLineEdit* translation = makeField(this, QStringLiteral("lineEdit_t") + axis, axis + QStringLiteral(" (mm)"), editable);
			QLineEdit* rotation =
				makeField(this, QStringLiteral("lineEdit_r") + axis, QStringLiteral("r") + axis + QStringLiteral(" (deg)"), editable);
			m_translation[static_cast<std::size_t>(i)] = translation;
			m_rotation[static_cast<std::size_t>(i)] = rotation;
			layout->addWidget(translation, translationRow, 1 + i);
			layout->addWidget(rotation, rotationRow, 1 + i);
			// Unwanted fields are hidden, not left out: showValues and the destructor use all six
			// pointers without a null check.
			translation->setVisible(showTranslation);
			rotation->setVisible(showRotation);
			if (axisNames)
			{
				auto* translationName = new QLabel(axis + QStringLiteral(" (mm)"), this);
				auto* rotationName = new QLabel(QStringLiteral("r") + axis + QStringLiteral(" (\u00b0)"), this);
				translationName->setObjectName(QStringLiteral("label_t") + axis);
				rotationName->setObjectName(QStringLiteral("label_r") + axis);
				layout->addWidget(translationName, translationRow - 1, 1 + i, Qt::AlignHCenter | Qt::AlignBottom);
				layout->addWidget(rotationName, rotationRow - 1, 1 + i, Qt::AlignHCenter | Qt::AlignBottom);
				translationName->setVisible(showTranslation);
				rotationName->setVisible(showRotation);
			}
			connect(translation, &QLineEdit::editingFinished, this, [this, translation, i] { onEditingFinished(translation, false, i); });
			connect(rotation, &QLineEdit::editingFinished, this, [this, rotation, i] { onEditingFinished(rotation, true, i); });
		}
		if (showUnits)
		{
			auto* mm = new QLabel(QStringLiteral("mm"), this);
			auto* degrees = new QLabel(QStringLiteral("\u00b0"), this);
			layout->addWidget(mm, translationRow, 4);
			layout->addWidget(degrees, rotationRow, 4);
			mm->setVisible(showTranslation);
			degrees->setVisible(showRotation);
		}
		if (typeFlags & Matrix)
		{
			auto* grid = new QGridLayout();
			for (int row = 0; row < 4; ++row)
			{
				for (int column = 0; column < 4; ++column)
				{
					auto* cell = new QLabel(this);
					cell->setObjectName(QStringLiteral("label_m%1%2").arg(row).arg(column));
					cell->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
					cell->setTextInteractionFlags(Qt::TextSelectableByMouse);
					grid->addWidget(cell, row, column);
					// Stored row by row: row 2, column 3 is entry 11. When the grid is not
					// requested no cell is stored, which is why showValues tests each pointer.
					m_matrixView[static_cast<std::size_t>(row * 4 + column)] = cell;
				}
			}
			layout->addLayout(grid, fieldRows, 1, 1, 3);
		}
		setMatrixSilent(matrix);
	}

	TransformationMatrixWidget::~TransformationMatrixWidget()
	{
		// QWidget's destructor hides the fields, and the one with the focus then reports a
		// finished edit: by then this is no longer a TransformationMatrixWidget, and what was
		// typed but never confirmed must not leave as a change.
		for (QLineEdit* field : m_translation)
			disconnect(field, nullptr, this, nullptr);
		for (QLineEdit* field : m_rotation)
			disconnect(field, nullptr, this, nullptr);
	}

	void TransformationMatrixWidget::setMatrixSilent(const Eigen::Matrix4d& matrix)
	{
		m_matrix = matrix;
		// Euler angles are not unique, so they are derived only when a matrix comes in from
		// outside. After an edit the stored angles stay as typed instead of coming back as an
		// equivalent triple.
		m_anglesDegrees = Pose::matToEuler(matrix.topLeftCorner<3, 3>());
		showValues();
	}

	void TransformationMatrixWidget::showValues()
	{
		for (int i = 0; i < 3; ++i)
		{
			// setText also clears the fields' modified flags: what the program shows is no edit.
			m_translation[static_cast<std::size_t>(i)]->setText(formatted(m_matrix(i, 3)));
			m_rotation[static_cast<std::size_t>(i)]->setText(formatted(m_anglesDegrees[i]));
		}
		for (int row = 0; row < 4; ++row)
			for (int column = 0; column < 4; ++column)
				if (QLabel* cell = m_matrixView[static_cast<std::size_t>(row * 4 + column)])
					cell->setText(formatted(m_matrix(row, column)));
	}

	void TransformationMatrixWidget::onEditingFinished(QLineEdit* field, bool rotation, int axis)
	{
		// Leaving a field also ends an "edit": only text the user changed counts.
		if (!field->isModified())
			return;
		// Cleared before anything else happens, so that a second editingFinished for the same
		// text, such as Return followed by loss of focus, is ignored.
		field->setModified(false);
		bool ok = false;
		const double value = QLocale::c().toDouble(field->text().trimmed(), &ok);
		// Empty or unreadable text fails the parse, and "inf" or "nan" fails the finite test;
		// either way the fields return to the last accepted values.
		if (!ok || !std::isfinite(value))
		{
			showValues();
			return;
		}
		if (rotation)
		{
			// Compared with the stored value, not the shown text: if 12.34567 is stored and shown
			// as 12.346, typing 12.346 is a change. Typing the exact stored value only restores
			// the formatting.
			if (value == m_anglesDegrees[axis])
			{
				showValues();
				return;
			}
			m_anglesDegrees[axis] = value;
			// One angle affects the whole block, so it is rebuilt from all three. The translation
			// column is untouched.
			m_matrix.topLeftCorner<3, 3>() = Pose::eulerToMat(m_anglesDegrees);
		}
		else
		{
			if (value == m_matrix(axis, 3))
			{
				showValues();
				return;
			}
			m_matrix(axis, 3) = value;
		}
		// A rigid transform, whatever the caller's bottom row was.
		m_matrix.row(3) << 0.0, 0.0, 0.0, 1.0;
		showValues();
		// Emitted last, when matrix, angles and fields agree, so a connected slot may call
		// setMatrixSilent at once.
		Q_EMIT matrixChanged(m_matrix);
	}
}
