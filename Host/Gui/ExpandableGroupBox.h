#pragma once
// A titled box whose contents fold away: the title is a button with an arrow, and clicking it
// shows or hides the contents.

#include <QtWidgets/QWidget>

class QToolButton;
class QVBoxLayout;

namespace Vantorel
{
	/// A box of one content widget under a title that folds and unfolds it. Starts expanded.
	/// Threads: GUI thread only, like every widget.
	class ExpandableGroupBox : public QWidget
	{
		Q_OBJECT

	public:
		explicit ExpandableGroupBox(const QString& title = QString(), QWidget* parent = nullptr);

		void setTitle(const QString& title);
		QString title() const;

		/// Makes `widget` the content, owned by the box from now on; an earlier content widget is
		/// destroyed. Null removes the content.
		void setWidget(QWidget* widget);
		QWidget* widget() const { return m_content; }

		/// Shows (true) or hides (false) the content; emits `expandedChanged` when that changes.
		void setExpanded(bool expanded);
		bool isExpanded() const { return m_expanded; }

	Q_SIGNALS:
		void expandedChanged(bool expanded);

	private:
		QToolButton* m_titleButton;
		QVBoxLayout* m_layout;
		QWidget* m_content = nullptr;
		bool m_expanded = true;
	};
}
