#include "Gui/LogWidget.h"

#include "Gui/QtHelpers.h"

#include <Core/Log.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QPointer>
#include <QtCore/QSortFilterProxyModel>
#include <QtGui/QBrush>
#include <QtGui/QFontMetrics>
#include <QtGui/QStandardItemModel>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QTableView>
#include <QtWidgets/QVBoxLayout>

#include <deque>
#include <mutex>

namespace Vantorel
{
	namespace
	{
		constexpr int kLevelRole = Qt::UserRole + 1;

		struct Message
		{
			QDateTime time;
			int level = 0;
			QString category;
			QString text;
		};
	}

	/// Collects the log's messages on the logging threads and hands them to the widget on the
	/// GUI thread; at most one hand-over is queued at a time. Holds no more than the widget
	/// keeps, so a stalled GUI thread costs bounded memory.
	class LogWidget::Sink : public Log::Sink
	{
	public:
		Sink(LogWidget* widget, std::size_t capacity) : m_widget(widget), m_capacity(capacity) {}

		void write(int level, const std::string& category, const std::string& message, const std::string&, int) override
		{
			// Called under the log's lock: nothing here may log.
			bool post = false;
			{
				std::lock_guard<std::mutex> lock(m_mutex);
				m_pending.push_back(
					{QDateTime::currentDateTime(), level, QString::fromStdString(category), QString::fromStdString(message)});
				while (m_pending.size() > m_capacity)
					m_pending.pop_front();
				post = !m_posted && m_widget;
				m_posted = m_posted || post;
			}
			if (post && QCoreApplication::instance())
			{
				QPointer<LogWidget> widget = m_widget;
				QtHelpers::runOnMainThread([widget] {
					if (widget)
						widget->takeMessages();
				});
			}
		}

		std::deque<Message> take()
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_posted = false;
			std::deque<Message> taken;
			taken.swap(m_pending);
			return taken;
		}

		void detach()
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_widget = nullptr;
		}

	private:
		std::mutex m_mutex;
		LogWidget* m_widget;
		const std::size_t m_capacity;
		std::deque<Message> m_pending;
		bool m_posted = false;
	};

	/// Hides the rows below the chosen level.
	class LogWidget::LevelFilter : public QSortFilterProxyModel
	{
	public:
		using QSortFilterProxyModel::QSortFilterProxyModel;

		void setMinimumLevel(int level)
		{
			m_minimum = level;
			invalidateFilter();
		}

	protected:
		bool filterAcceptsRow(int row, const QModelIndex& parent) const override
		{
			const QModelIndex level = sourceModel()->index(row, 1, parent);
			return sourceModel()->data(level, kLevelRole).toInt() >= m_minimum;
		}

	private:
		int m_minimum = 0;
	};

	LogWidget::LogWidget(std::size_t capacity, QWidget* parent)
		: QWidget(parent)
		, m_capacity(capacity > 0 ? capacity : 1)
		, m_rows(new QStandardItemModel(0, 4, this))
		, m_filter(new LevelFilter(this))
		, m_view(new QTableView(this))
		, m_levels(new QComboBox(this))
	{
		m_rows->setHorizontalHeaderLabels({tr("Time"), tr("Level"), tr("Category"), tr("Message")});
		m_filter->setSourceModel(m_rows);
		m_view->setModel(m_filter);
		m_view->setObjectName(QStringLiteral("logView"));
		m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
		m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
		m_view->setWordWrap(false);
		m_view->verticalHeader()->hide();
		m_view->verticalHeader()->setDefaultSectionSize(m_view->fontMetrics().height() + 4);
		// Time, level and category get the width of their usual texts; the message takes the rest.
		QHeaderView* header = m_view->horizontalHeader();
		header->setStretchLastSection(true);
		const QFontMetrics metrics = m_view->fontMetrics();
		const int padding = 2 * metrics.averageCharWidth() + 8;
		header->resizeSection(0, metrics.horizontalAdvance(QStringLiteral("00:00:00.000")) + padding);
		header->resizeSection(1, metrics.horizontalAdvance(levelName(Log::Warning)) + padding);
		header->resizeSection(2, metrics.horizontalAdvance(QStringLiteral("RobotMotionSubcontroller")) + padding);

		m_levels->setObjectName(QStringLiteral("logLevel"));
		for (int level = Log::Trace; level <= Log::Fatal; ++level)
			m_levels->addItem(levelName(level), level);
		m_levels->setCurrentIndex(Log::Info);
		m_filter->setMinimumLevel(Log::Info);
		connect(m_levels, qOverload<int>(&QComboBox::currentIndexChanged), this,
			[this](int index) {
				m_filter->setMinimumLevel(m_levels->itemData(index).toInt());
				// The filter rebuilds the rows from the top; the newest are the ones to see.
				m_view->scrollToBottom();
			});

		auto* bar = new QHBoxLayout();
		bar->addWidget(new QLabel(tr("Show from level:"), this));
		bar->addWidget(m_levels);
		bar->addStretch(1);
		auto* layout = new QVBoxLayout(this);
		layout->setContentsMargins(2, 2, 2, 2);
		layout->addLayout(bar);
		layout->addWidget(m_view);

		m_sink = std::make_shared<Sink>(this, m_capacity);
		Log::addSink(m_sink);
	}

	LogWidget::~LogWidget()
	{
		Log::removeSink(m_sink);
		m_sink->detach();
	}

	QString LogWidget::levelName(int level)
	{
		switch (level)
		{
		// Named in the order of the levels, so that "from" a level means from that one upwards:
		// level 1 carries routine details, level 2 what happens (connecting, a motion ending).
		case Log::Trace:
			return tr("Trace");
		case Log::Info:
			return tr("Detail");
		case Log::Debug:
			return tr("Info");
		case Log::Warning:
			return tr("Warning");
		case Log::Error:
			return tr("Error");
		case Log::Fatal:
			return tr("Fatal");
		default:
			return QString::number(level);
		}
	}

	void LogWidget::setMinimumLevel(int level)
	{
		const int index = m_levels->findData(level);
		if (index >= 0)
			m_levels->setCurrentIndex(index);
	}

	int LogWidget::shownRows() const
	{
		return m_filter->rowCount();
	}

	int LogWidget::keptRows() const
	{
		return m_rows->rowCount();
	}

	QString LogWidget::shownText(int row, int column) const
	{
		return m_filter->data(m_filter->index(row, column)).toString();
	}

	void LogWidget::takeMessages()
	{
		const std::deque<Message> messages = m_sink->take();
		if (messages.empty())
			return;
		const Message* worst = nullptr;
		for (const Message& message : messages)
		{
			QList<QStandardItem*> row;
			row << new QStandardItem(message.time.toString(QStringLiteral("HH:mm:ss.zzz"))) << new QStandardItem(levelName(message.level))
				<< new QStandardItem(message.category) << new QStandardItem(message.text);
			row[1]->setData(message.level, kLevelRole);
			if (message.level >= Log::Warning)
			{
				const QBrush ink(message.level >= Log::Error ? QColor(190, 0, 0) : QColor(150, 80, 0));
				for (QStandardItem* item : row)
					item->setForeground(ink);
				worst = &message;
			}
			m_rows->appendRow(row);
		}
		const int surplus = m_rows->rowCount() - static_cast<int>(m_capacity);
		if (surplus > 0)
			m_rows->removeRows(0, surplus);
		m_view->scrollToBottom();
		// The newest problem of the batch is the one to tell.
		if (worst)
			Q_EMIT problemShown(worst->level, worst->category, worst->text);
	}
}
