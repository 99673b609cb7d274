#pragma once
// The host's log in a window: what happened, newest last.

#include <QtWidgets/QWidget>

#include <cstddef>
#include <memory>

class QComboBox;
class QStandardItemModel;
class QTableView;

namespace Vantorel
{
	/// Shows the messages of the host log, one row each: time, level, category, message, newest
	/// last. It keeps at most `capacity` rows (the oldest go first). The level box hides the
	/// rows below the level chosen there. Warnings are written in dark orange, errors in red.
	///
	/// The widget is a sink of the log from construction to destruction. Messages may be logged
	/// on any thread; they reach the rows on the GUI thread, in the order they were logged, a
	/// batch per turn of the event loop, so that a busy logger cannot flood the event queue.
	///
	/// Threads: GUI thread, apart from the log's calls.
	class LogWidget : public QWidget
	{
		Q_OBJECT

	public:
		/// Rows kept when no capacity is given.
		static constexpr std::size_t DefaultCapacity = 10000;

		explicit LogWidget(std::size_t capacity = DefaultCapacity, QWidget* parent = nullptr);
		/// Leaves the log first: no message arrives afterwards.
		~LogWidget() override;

		/// The rows shown (after the level filter) and all rows kept.
		int shownRows() const;
		int keptRows() const;
		/// The text of `column` (0 time, 1 level, 2 category, 3 message) of shown row `row`.
		QString shownText(int row, int column) const;

		/// Shows only rows at `level` or above (the log's levels, 0 trace ... 5 fatal).
		void setMinimumLevel(int level);
		QComboBox* levelBox() const { return m_levels; }
		QTableView* view() const { return m_view; }

		/// The display name of a log level ("Warning").
		static QString levelName(int level);

	Q_SIGNALS:
		/// A warning or worse was shown; carries its level, category and message.
		void problemShown(int level, const QString& category, const QString& message);

	private:
		class Sink;
		class LevelFilter;

		/// Moves what the sink collected into the rows.
		void takeMessages();

		const std::size_t m_capacity;
		QStandardItemModel* m_rows;
		LevelFilter* m_filter;
		QTableView* m_view;
		QComboBox* m_levels;
		std::shared_ptr<Sink> m_sink;
	};
}
