/*
 * Puts one shared event filter on the wheel-sensitive fields below a root widget; the filter holds
 * back wheel events until the field has the focus.
 */
#include "GUI/FocusedWheel.h"

#include <QtCore/QEvent>
#include <QtCore/QObject>
#include <QtWidgets/QAbstractSlider>
#include <QtWidgets/QAbstractSpinBox>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QWidget>

namespace Vantorel::Robotics
{
	namespace
	{
		/// Refuses the wheel to a widget without the focus. The event stays unaccepted, so the
		/// application hands it on to the parents (a scroll area scrolls).
		class WheelOnlyWhenFocused : public QObject
		{
		public:
			explicit WheelOnlyWhenFocused(QObject* parent) : QObject(parent) {}

			bool eventFilter(QObject* watched, QEvent* event) override
			{
				if (event->type() != QEvent::Wheel)
					return false;
				auto* widget = qobject_cast<QWidget*>(watched);
				if (!widget || widget->hasFocus())
					return false;
				event->ignore();
				return true;
			}
		};

		bool takesTheWheel(const QWidget* widget)
		{
			return qobject_cast<const QAbstractSpinBox*>(widget) || qobject_cast<const QAbstractSlider*>(widget) ||
				qobject_cast<const QComboBox*>(widget);
		}

		void guard(QWidget* widget, QObject* filter)
		{
			// The property marks a field that has its filter, so overlapping calls, say for a
			// panel and then its parent, do not install a second one.
			if (!takesTheWheel(widget) || widget->property("vantorelWheelGuarded").toBool())
				return;
			widget->setProperty("vantorelWheelGuarded", true);
			widget->installEventFilter(filter);
			// With `WheelFocus` the wheel itself could give the field the focus, and the filter
			// would then let the event through.
			if (widget->focusPolicy() == Qt::WheelFocus)
				widget->setFocusPolicy(Qt::StrongFocus);
		}
	}

	void takeWheelOnlyWhenFocused(QWidget* root)
	{
		if (!root)
			return;
		// Being a child of `root`, the filter is deleted with it.
		auto* filter = new WheelOnlyWhenFocused(root);
		guard(root, filter);
		for (QWidget* child : root->findChildren<QWidget*>())
			guard(child, filter);
	}
}
