#pragma once
// A sequence of poses in the scene, each as a small frame, joined by lines.

#include <GL/GlObject.h>

#include <string>
#include <vector>

namespace Vantorel
{
	/// Draws every pose (object frame, millimetres) as three axis lines `axisLength` long and
	/// joins consecutive poses' origins by a line, unlit, all in its colour (white at first).
	/// The optional points are drawn as dots; labels are kept but not drawn by this host.
	/// Threads: see `GlObject`.
	class GlPoseGraph : public GlObject
	{
	public:
		GlPoseGraph() = default;
		~GlPoseGraph() override;

		/// Replaces the poses; `points` and `labels` may be null (none).
		void setPoses(const std::vector<Eigen::Matrix4d>& poses, const std::vector<Eigen::Vector3d>* points = nullptr,
			const std::vector<std::string>* labels = nullptr);
		std::vector<Eigen::Matrix4d> poses() const;
		void setColor(const Eigen::Vector3f& color);
		Eigen::Vector3f color() const;
		void setAxisLength(double length);

		void draw3D(const GL::ViewState& viewState, bool slice = false, bool transparency = false, bool picking = false) override;
		Eigen::AlignedBox3d worldBounds() const override;

	private:
		std::vector<Eigen::Matrix4d> m_poses;
		std::vector<Eigen::Vector3d> m_points;
		std::vector<std::string> m_labels;
		Eigen::Vector3f m_color = Eigen::Vector3f(1.0f, 1.0f, 1.0f);
		double m_axisLength = 30.0;
		unsigned int m_buffer = 0;
		unsigned int m_pointBuffer = 0;
	};
}
