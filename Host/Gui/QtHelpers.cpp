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
			/// The queued work. Qt destroys the posted event, and with it the last owner of the
			/// task, without running it when the application ends first: the destructor then
			/// tells the handle that the function was dropped.
			class QueuedTask
			{
			public:
				QueuedTask(std::function<void()> function, std::shared_ptr<MainThreadCommand> command)
					: m_function(std::move(function))
					, m_command(std::move(command))
				{
				}
				QueuedTask(const QueuedTask&) = delete;
				QueuedTask& operator=(const QueuedTask&) = delete;
				~QueuedTask() { m_command->settle(MainThreadCommand::State::Dropped); }

				void run()
				{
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
				std::function<void()> m_function;
				std::shared_ptr<MainThreadCommand> m_command;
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
			auto command = std::make_shared<MainThreadCommand>();
			auto task = std::make_shared<QueuedTask>(std::move(function), command);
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
			ThreadSanitizer::releaseTo(task.get());
			QMetaObject::invokeMethod(
				application,
				[task] {
					ThreadSanitizer::acquireFrom(task.get());
					task->run();
				},
				Qt::QueuedConnection);
			return command;
		}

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
