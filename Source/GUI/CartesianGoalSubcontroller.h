#pragma once
// The goal panel's "Cartesian Position" page: the goal pose as an editable transform.

#include "GUI/GoalTypes.h"

#include <Core/Signal.h>

#include <Eigen/Geometry>

#include <QtWidgets/QWidget>

#include <memory>

namespace Ui
{
	class CartesianGoalSubcontroller;
}

namespace Vantorel
{
	class TransformationMatrixWidget;
}

namespace Vantorel::Robotics
{
	/// Shows the Cartesian goal (the chosen endpoint's goal pose in the chosen reference frame,
	/// millimetres) and passes the user's edits on; holds no goal of its own. "Set to current"
	/// asks for the robot's current pose as the goal; "Enable teaching" and "Disable teaching"
	/// have no action.
	///
	/// Threads: GUI thread only.
	class CartesianGoalSubcontroller : public QWidget, public Vantorel::SignalReceiver
	{
		Q_OBJECT

	public:
		explicit CartesianGoalSubcontroller(QWidget* parent = nullptr);
		~CartesianGoalSubcontroller() override;

		/// "Set to current" was clicked.
		Vantorel::Signal<> setToCurrentRequested;
		/// The user edited the goal; carries the whole edited pose.
		Vantorel::Signal<Eigen::Isometry3d> goalMatrixChanged;

		/// The form and the matrix widget, for callers that inspect the controls.
		const Ui::CartesianGoalSubcontroller& form() const { return *ui; }
		Vantorel::TransformationMatrixWidget* transformationWidget() const { return matrixWidget; }

	public Q_SLOTS:
		/// Shows `ref_T_endpoint` without emitting `goalMatrixChanged`.
		void setMatrix(isom3 ref_T_endpoint);

	private:
		std::unique_ptr<Ui::CartesianGoalSubcontroller> ui;
		/// Owned; deleted before the form.
		Vantorel::TransformationMatrixWidget* matrixWidget = nullptr;
	};
}
