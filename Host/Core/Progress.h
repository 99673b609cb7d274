#pragma once
// Progress of long work: a sink that shows it (a dialog, a status bar, nothing) and the tasks
// that report into it. A task has a name and a number of steps, advances step by step and can
// be cancelled by the person watching or by the work itself.

#include <Core/NotCopyable.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Vantorel
{
	/// A progress sink. This host shows progress nowhere but keeps the tasks, so that a caller
	/// can follow and cancel them; a sink with a user interface would derive from it.
	/// Threads: every operation of the sink and of its tasks is safe from any thread.
	class Progress : private Utils::NotCopyable
	{
	public:
		/// One piece of work reported into a sink: `steps` steps, of which `currentStep` are done.
		/// The count never passes the total; cancelling is sticky.
		class Task : private Utils::NotCopyable
		{
		public:
			Task(Progress* progress, int steps, const std::string& name);
			~Task();

			const std::string& name() const { return m_name; }
			int steps() const { return m_steps; }
			int currentStep() const { return m_current.load(); }
			/// Advances by `count` steps (negative counts are ignored), stopping at the total.
			void incrementStep(int count = 1);
			/// Sets the number of steps done, clamped to 0 ... total.
			void setCurrentStep(int step);
			bool wasCanceled() const { return m_canceled.load(); }
			void cancel() { m_canceled.store(true); }

		private:
			friend class Progress;
			Progress* m_progress;
			std::string m_name;
			int m_steps;
			std::atomic<int> m_current{0};
			std::atomic<bool> m_canceled{false};
		};

		Progress() = default;
		virtual ~Progress();

		/// The tasks that report into this sink now, oldest first.
		std::vector<Task*> tasks() const;
		/// Cancels every task of this sink.
		void cancelAll();

	protected:
		/// Called when a task starts and ends; a sink with a user interface shows it.
		virtual void taskAdded(Task&) {}
		virtual void taskRemoved(Task&) {}

	private:
		void add(Task* task);
		void remove(Task* task);

		mutable std::mutex m_mutex;
		std::vector<Task*> m_tasks;
	};
}
