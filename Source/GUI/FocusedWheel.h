#pragma once
// The wheel over a panel scrolls the panel; it changes a field only when the user chose it.

class QWidget;

namespace Vantorel::Robotics
{
	/// Makes every spin box, slider and combo box in `root` (and `root` itself) take the
	/// wheel only while it has the keyboard focus: otherwise the wheel passes to the widgets
	/// around it, so that scrolling a panel over a field scrolls the panel instead of changing
	/// the field (and the goal or the motion it sets). Such a field no longer takes the focus
	/// from the wheel; a click or the tab key gives it. Widgets added to `root` later need a
	/// call of their own.
	///
	/// Threads: GUI thread only.
	void takeWheelOnlyWhenFocused(QWidget* root);
}
