#pragma once
// The goal panel's editor of the pose manipulator's display settings.

#include <QtWidgets/QWidget>

#include <memory>

namespace Ui
{
	class RobotGuiPropsSubcontroller;
}

namespace Vantorel::Robotics
{
	class RobotGUIProperties;

	/// Six spin boxes, one per setting of a `RobotGUIProperties` record (axis, offsets, ring
	/// radius and width), in a box that starts collapsed. The values live in the spin boxes
	/// only: `guiProperties` makes a new record from them, `setGuiProperties` fills them
	/// without a signal, and every user change emits `guiPropsChanged`. A fresh panel holds
	/// zeros, not the record's defaults.
	///
	/// Threads: GUI thread only.
	class RobotGuiPropsSubcontroller : public QWidget
	{
		Q_OBJECT

	public:
		explicit RobotGuiPropsSubcontroller(QWidget* parent = nullptr);
		~RobotGuiPropsSubcontroller() override;

		/// A new record holding the six spin-box values.
		std::shared_ptr<RobotGUIProperties> guiProperties() const;
		/// Shows the record's settings, limited to the spin boxes' ranges, without emitting
		/// `guiPropsChanged`. A null record changes nothing (and logs an error).
		void setGuiProperties(const std::shared_ptr<const RobotGUIProperties>& properties);

		/// The form, for callers that inspect or drive the controls.
		const Ui::RobotGuiPropsSubcontroller& form() const { return *ui; }

	Q_SIGNALS:
		/// A spin box changed.
		void guiPropsChanged();

	private:
		std::unique_ptr<Ui::RobotGuiPropsSubcontroller> ui;
	};
}
