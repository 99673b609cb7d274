/*
 * Folds one content widget under a title button. The button's toggled signal and direct calls both
 * end in setExpanded, which keeps the flag, button, arrow and content in step and then emits
 * expandedChanged. A content widget set while the box is folded starts out hidden.
 */
#include "Gui/ExpandableGroupBox.h"

#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace Vantorel
{
	ExpandableGroupBox::ExpandableGroupBox(const QString& title, QWidget* parent)
		: QWidget(parent)
		, m_titleButton(new QToolButton(this))
		, m_layout(new QVBoxLayout(this))
	{
		m_titleButton->setText(title);
		m_titleButton->setCheckable(true);
		m_titleButton->setChecked(true);
		m_titleButton->setArrowType(Qt::DownArrow);
		m_titleButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
		m_titleButton->setAutoRaise(true);
		m_titleButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
		m_layout->setContentsMargins(0, 0, 0, 0);
		m_layout->setSpacing(2);
		m_layout->addWidget(m_titleButton);
		connect(m_titleButton, &QToolButton::toggled, this, &ExpandableGroupBox::setExpanded);
	}

	void ExpandableGroupBox::setTitle(const QString& title)
	{
		m_titleButton->setText(title);
	}

	QString ExpandableGroupBox::title() const
	{
		return m_titleButton->text();
	}

	void ExpandableGroupBox::setWidget(QWidget* widget)
	{
		if (widget == m_content)
			return;
		// Deleting the old content also takes it out of the layout; on the first call it is null,
		// which delete accepts.
		delete m_content;
		m_content = widget;
		if (!m_content)
			return;
		m_layout->addWidget(m_content);
		m_content->setVisible(m_expanded);
	}

	void ExpandableGroupBox::setExpanded(bool expanded)
	{
		if (expanded == m_expanded)
			return;
		// Stored before the signal goes out, so a slot that asks isExpanded() sees the new state.
		m_expanded = expanded;
		{
			// The button already shows the new state when the click brought us here.
			const QSignalBlocker blocker(m_titleButton);
			m_titleButton->setChecked(expanded);
		}
		m_titleButton->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
		if (m_content)
			m_content->setVisible(expanded);
		Q_EMIT expandedChanged(expanded);
	}
}
