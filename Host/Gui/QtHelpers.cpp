#include "Gui/QtHelpers.h"

#include <Core/Log.h>
#include <Core/ThreadSanitizerAnnotations.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QSignalBlocker>
#include <QtCore/QThread>
#include <QtWidgets/QAbstractSlider>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QSpinBox>

#include <QtCore/QEvent>
#include <QtCore/QPointer>

#include <exception>
#include <mutex>
#include <vector>

namespace Vantorel
{
	MainThreadCommand::State MainThreadCommand::state() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_state;
	}

	bool MainThreadCommand::wait(std::chrono::milliseconds timeout) const
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		m_settled.wait_for(lock, timeout, [this] { return m_state != State::Queued; });
		return m_state == State::Finished;
	}

	void MainThreadCommand::settle(State state)
	{
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			if (m_state != State::Queued)
				return;
			m_state = state;
		}
		m_settled.notify_all();
	}

	namespace QtHelpers
	{
		namespace
		{
			/// The queued work, posted to the main thread as an event of its own. Qt destroys a
			/// posted event without delivering it when the application ends first: the
			/// destructor then tells the handle that the function was dropped.
			///
			/// Everything the posting thread writes into the event is written before the
			/// hand-over is marked for ThreadSanitizer, and the receiving side marks it before it
			/// reads anything: a function object queued through Qt (`invokeMethod`) would be
			/// built inside Qt's call, after any mark the caller can make.
			class QueuedTask : public QEvent
			{
			public:
				QueuedTask(QObject* context, std::function<void()> function, std::shared_ptr<MainThreadCommand> command)
					: QEvent(eventType())
					, m_contextAddress(context)
					, m_context(context)
					, m_function(std::move(function))
					, m_command(std::move(command))
				{
				}
				QueuedTask(const QueuedTask&) = delete;
				QueuedTask& operator=(const QueuedTask&) = delete;
				~QueuedTask() override { m_command->settle(MainThreadCommand::State::Dropped); }

				static QEvent::Type eventType()
				{
					static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
					return type;
				}

				const QObject* contextAddress() const { return m_contextAddress; }

				void run()
				{
					if (m_contextAddress && !m_context)
					{
						m_function = nullptr;
						return;
					}
					try
					{
						m_function();
					}
					catch (const std::exception& e)
					{
						VANTOREL_LOG(4, "QtHelpers", "Caught unhandled exception in main-thread command: " << e.what());
					}
					catch (...)
					{
						VANTOREL_LOG(4, "QtHelpers", "Caught unhandled exception in main-thread command.");
					}
					// Whatever the function captured ends on the main thread, not wherever the
					// last handle happens to be released.
					m_function = nullptr;
					m_command->settle(MainThreadCommand::State::Finished);
				}

			private:
				const QObject* m_contextAddress;
				QPointer<QObject> m_context;
				std::function<void()> m_function;
				std::shared_ptr<MainThreadCommand> m_command;
			};

			/// Runs the queued work on the main thread. One for the process, never destroyed: a
			/// later application on the same thread uses it too.
			class QueuedTaskReceiver : public QObject
			{
			public:
				static QObject* instance(QCoreApplication* application)
				{
					static std::mutex mutex;
					static QueuedTaskReceiver* receiver = nullptr;
					std::lock_guard<std::mutex> lock(mutex);
					if (!receiver)
					{
						receiver = new QueuedTaskReceiver();
						receiver->moveToThread(application->thread());
					}
					return receiver;
				}

			protected:
				bool event(QEvent* event) override
				{
					// The event's type is among what the posting thread wrote: mark the hand-over
					// before reading it. On any other event the mark finds nothing to acquire.
					ThreadSanitizer::acquireFrom(event);
					if (event->type() != QueuedTask::eventType())
						return QObject::event(event);
					static_cast<QueuedTask*>(event)->run();
					return true;
				}
			};

			/// Folds and unfolds one group box; a child of the box, so it ends with it. It hides
			/// the box's child widgets on folding and remembers which, so that unfolding shows
			/// only those; children that arrive while folded are hidden at the next turn of the
			/// event loop.
			class GroupBoxFolder : public QObject
			{
			public:
				explicit GroupBoxFolder(QGroupBox* box)
					: QObject(box)
					, m_box(box)
				{
					setObjectName(QStringLiteral("vantorel_expandable"));
					box->installEventFilter(this);
					connect(box, &QGroupBox::toggled, this, &GroupBoxFolder::apply);
				}

				void apply(bool expanded)
				{
					if (expanded)
					{
						for (const QPointer<QWidget>& child : m_hidden)
							if (child)
								child->show();
						m_hidden.clear();
						return;
					}
					for (QWidget* child : m_box->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
						fold(child);
				}

			protected:
				bool eventFilter(QObject* watched, QEvent* event) override
				{
					// A child arrives (ChildAdded) half-built, and its first show polishes it
					// (ChildPolished) from inside that show: fold it once the event loop is back.
					if (watched == m_box && (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildPolished) &&
						!m_box->isChecked())
					{
						QPointer<QObject> child = static_cast<QChildEvent*>(event)->child();
						QMetaObject::invokeMethod(
							this,
							[this, child] {
								auto* widget = qobject_cast<QWidget*>(child.data());
								if (widget && widget->parentWidget() == m_box && !m_box->isChecked())
									fold(widget);
							},
							Qt::QueuedConnection);
					}
					return false;
				}

			private:
				void fold(QWidget* child)
				{
					if (child->isHidden())
						return;
					child->hide();
					m_hidden.push_back(child);
				}

				QGroupBox* m_box;
				std::vector<QPointer<QWidget>> m_hidden;
			};
		}

		bool isMainThread()
		{
			const QCoreApplication* application = QCoreApplication::instance();
			return application && QThread::currentThread() == application->thread();
		}

		std::shared_ptr<MainThreadCommand> runOnMainThread(std::function<void()> function, int flags)
		{
			return runOnMainThread(nullptr, std::move(function), flags);
		}

		std::shared_ptr<MainThreadCommand> runOnMainThread(QObject* context, std::function<void()> function, int flags)
		{
			auto command = std::make_shared<MainThreadCommand>();
			auto task = std::make_unique<QueuedTask>(context, std::move(function), command);
			QCoreApplication* application = QCoreApplication::instance();
			if (!application)
			{
				VANTOREL_LOG(3, "QtHelpers", "No Qt application runs; a function for the main thread is dropped.");
				return command;
			}
			if ((flags & RunDirectlyOnMainThread) && isMainThread())
			{
				task->run();
				return command;
			}
			QObject* receiver = QueuedTaskReceiver::instance(application);
			ThreadSanitizer::releaseTo(task.get());
			QCoreApplication::postEvent(receiver, task.release());
			return command;
		}

		bool isQueuedFunctionFor(const QEvent* event, const QObject* context)
		{
			if (!event)
				return false;
			ThreadSanitizer::acquireFrom(event);
			if (event->type() != QueuedTask::eventType())
				return false;
			return static_cast<const QueuedTask*>(event)->contextAddress() == context;
		}

		bool isQueuedFunction(const QEvent* event) { return event && event->type() == QueuedTask::eventType(); }

		void setSilent(QComboBox* comboBox, int index)
		{
			const QSignalBlocker blocker(comboBox);
			comboBox->setCurrentIndex(index);
		}

		void setSilent(QDoubleSpinBox* spinBox, double value)
		{
			const QSignalBlocker blocker(spinBox);
			spinBox->setValue(value);
		}

		void setSilent(QAbstractSlider* slider, int value)
		{
			const QSignalBlocker blocker(slider);
			slider->setValue(value);
		}

		void setSilent(QSpinBox* spinBox, int value)
		{
			const QSignalBlocker blocker(spinBox);
			spinBox->setValue(value);
		}

		void makeExpandable(QGroupBox* groupBox)
		{
			if (!groupBox || groupBox->findChild<QObject*>(QStringLiteral("vantorel_expandable"), Qt::FindDirectChildrenOnly))
				return;
			const bool expanded = !groupBox->isCheckable() || groupBox->isChecked();
			groupBox->setCheckable(true);
			groupBox->setChecked(expanded);
			auto* folder = new GroupBoxFolder(groupBox);
			folder->apply(expanded);
		}

		void setEnabledKeepingFocus(QWidget* widget, bool enabled)
		{
			if (!widget)
				return;
			// The window's focus widget, as Qt checks it: also while the window is not active.
			if (!enabled && widget->window()->focusWidget() == widget)
			{
				if (QWidget* parent = widget->parentWidget())
					parent->setFocus(Qt::OtherFocusReason);
				else
					widget->clearFocus();
			}
			widget->setEnabled(enabled);
		}
	}
}
