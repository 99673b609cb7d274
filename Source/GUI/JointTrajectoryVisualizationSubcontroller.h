#pragma once
// Plays back a joint trajectory of a robot as a half-transparent robot in a 3-D view.

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <Eigen/Core>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace Ui
{
	class JointTrajectoryVisualizationSubcontroller;
}

namespace Vantorel
{
	class ImageView3D;
	class TrackingSequence;
	namespace Threading
	{
		class StoppableThread;
	}
}

namespace Vantorel::Robotics
{
	class RobotStateStream;
	class RobotVisualization;

	/// A small panel that shows one sample of a joint trajectory at a time with a
	/// half-transparent copy of a stream's robot: the position slider picks the sample; with
	/// "Animate" a playback thread steps the slider through the samples, one step per
	/// (100 − speed) ms, once or, with "Loop", over and over. The trajectory is the
	/// `JointTrajectoryDataComponent` of a tracking sequence. Exported for other modules; the
	/// control panel does not create it.
	///
	/// Threads: everything on the GUI thread except the playback thread, which touches no widget:
	/// it posts each slider position and the final switch-off of "Animate" to the GUI thread
	/// (dropped when the panel ended meanwhile) and reads the speed, the loop flag and the last
	/// sample index, which the GUI thread writes, atomically. Destroying the panel or switching
	/// "Animate" off stops the thread within one step (at most 100 ms) and waits for it.
	class JointTrajectoryVisualizationSubcontroller : public QWidget
	{
		Q_OBJECT

	public:
		/// Waits `duration` on the playback thread; the default sleeps. Tests record instead.
		using Wait = std::function<void(std::chrono::milliseconds duration)>;

		explicit JointTrajectoryVisualizationSubcontroller(QWidget* parent = nullptr);
		~JointTrajectoryVisualizationSubcontroller() override;

		/// Binds the panel to `stream`'s robot and `view` (both not owned); once, before
		/// `setTrajectory`. The robot stays hidden until a trajectory arrives.
		void init(RobotStateStream* stream, Vantorel::ImageView3D* view);
		/// Takes the joint positions of `sequence`'s `JointTrajectoryDataComponent`; a null
		/// sequence or one without the component clears the trajectory.
		void setTrajectory(const std::shared_ptr<Vantorel::TrackingSequence>& sequence);
		bool hasTrajectory() const;

		/// Replaces how the playback thread waits; call before playback starts.
		void setWait(Wait wait);
		/// Whether a playback thread exists.
		bool isPlaying() const { return m_thread != nullptr; }
		std::shared_ptr<RobotVisualization> visualization() const { return m_visualization; }
		const Ui::JointTrajectoryVisualizationSubcontroller& form() const { return *m_ui; }

	private Q_SLOTS:
		void onPositionChanged(int position);
		void onAnimateChanged(bool animate);

	private:
		void updateTrajectory(const std::vector<Eigen::VectorXd>& trajectory);
		void startAnimation();
		void stopAnimation();
		/// The playback thread's body; `panel` and `wait` are made on the GUI thread, `generation`
		/// tells this playback from a later one.
		void playbackLoop(const QPointer<JointTrajectoryVisualizationSubcontroller>& panel, const Wait& wait, int generation);

		Vantorel::ImageView3D* m_view = nullptr;
		RobotStateStream* m_stream = nullptr;
		std::unique_ptr<Ui::JointTrajectoryVisualizationSubcontroller> m_ui;
		std::shared_ptr<RobotVisualization> m_visualization;
		std::unique_ptr<Vantorel::Threading::StoppableThread> m_thread;
		std::vector<Eigen::VectorXd> m_trajectory;
		bool m_animate = true;
		std::atomic<bool> m_loop{true};
		std::atomic<int> m_speed{1};
		/// The position slider's maximum, for the playback thread.
		std::atomic<int> m_lastIndex{-1};
		Wait m_wait;
		/// Counts the playbacks started; GUI thread.
		int m_generation = 0;
	};
}
