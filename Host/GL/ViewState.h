#pragma once
// What a scene object needs to know to draw itself into a view.

#include <Eigen/Core>
#include <Eigen/Geometry>

namespace Vantorel::GL
{
	class SceneProgram;

	/// The camera and the viewport of one frame. Matrices map world coordinates (millimetres)
	/// to eye coordinates (`view`) and eye to clip coordinates (`projection`); the viewport is
	/// in device pixels. `program` is the view's shader program in the current context; scene
	/// objects draw nothing without it.
	struct ViewState
	{
		Eigen::Matrix4d view = Eigen::Matrix4d::Identity();
		Eigen::Matrix4d projection = Eigen::Matrix4d::Identity();
		int viewportWidth = 0;
		int viewportHeight = 0;
		SceneProgram* program = nullptr;
	};
}
