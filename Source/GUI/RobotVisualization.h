#pragma once
// Draws a robot's meshes in a host 3-D view, placed for one robot state.

#include "RobotState.h"

#include <Core/Signal.h>

#include <Eigen/Geometry>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Vantorel
{
	class GlMesh;
	class GlVolumeView;
	class Mesh;
	class Progress;
	namespace GL
	{
		struct ViewState;
	}
}

namespace Vantorel::Robotics
{
	class RobotInstance;
	struct RobotLinkDescription;

	/// The meshes of a robot in a 3-D view: one per visual of every link of the robot's model
	/// (from the process-wide `RobotMeshProvider`, scaled to millimetres and by the visual's
	/// scale) and one per object attached to the flange, each shown by a `GlMesh`. A draw places
	/// every mesh in world coordinates for the stored state by setting its matrix to world
	/// (world_T_link × visual origin; world_T_base × base_T_object for attached objects); the
	/// vertices are never transformed after loading.
	///
	/// Loading happens once, in the constructor, on eight pool workers (one link per task, each
	/// with an OpenGL context of its own) while the constructing thread waits; a later change of
	/// the instance's attached objects is not picked up. A change of the instance's base pose or
	/// of its flange-to-effector override redraws at once (forced). Nothing is shown until the
	/// owner sets a view and calls `show`; destruction hides the meshes.
	///
	/// Threads: the owners call in from the GUI thread, from the thread that publishes a stream's
	/// states and from a solver thread. One lock of the renderer (recursive, so that an adjuster
	/// may call back) guards the entries, the states and the view pointer: a draw never runs
	/// beside another draw, a restyle or a hide of the same renderer, and the view's own drawing
	/// reads each mesh matrix whole (see `Data`). Progress steps of the load are posted to the GUI
	/// thread and dropped when the renderer has ended before they run.
	class RobotVisualization : public Vantorel::SignalReceiver
	{
	public:
		/// One loaded mesh.
		struct MeshEntry
		{
			/// The mesh the GL mesh shows; its matrix to world places it. Empty for an attached
			/// object whose mesh is missing.
			std::shared_ptr<Vantorel::Mesh> mesh;
			/// The mesh as loaded (after scaling), the start of every `adjustMeshes`; empty for
			/// attached objects.
			std::shared_ptr<Vantorel::Mesh> pristineMesh;
			/// Shows `mesh`; declared after it so that it ends first.
			std::shared_ptr<Vantorel::GlMesh> glMesh;
			/// Link entries only: the position of the visual in its link's visual list, whose
			/// origin places the mesh.
			std::size_t visual = 0;
		};

		/// Copies `state`, takes its instance and loads the meshes (see above); `progress` (may be
		/// null, not owned) receives the task "Loading robot meshes".
		RobotVisualization(const RobotState& state, Vantorel::Progress* progress);
		/// As above with the state `RobotState(instance)`: the midpoints of the joint limits.
		RobotVisualization(std::shared_ptr<const RobotInstance> instance, Vantorel::Progress* progress);
		/// Shares the other's entries (the same meshes and GL meshes) and copies the view pointer,
		/// the states, the instance and the progress pointer; follows the instance like the original.
		RobotVisualization(const RobotVisualization& other);
		RobotVisualization& operator=(const RobotVisualization& other);
		/// Ends the signal connections, then hides the meshes.
		virtual ~RobotVisualization();

		/// The view that `show` adds the meshes to (not owned; null: none). Adds nothing by itself.
		void setOutputView(Vantorel::GlVolumeView* view);
		/// Adds every GL mesh to the view (link meshes in map order, then attached objects);
		/// nothing without a view.
		void show();
		/// Removes them again, in the same order; nothing without a view.
		void hide();

		/// Stores the state and draws it (not forced). A state whose joint count differs from
		/// the model's is skipped with a warning, so that nothing is ever drawn half.
		void setRobotState(const RobotState& state);
		void setRobotState(RobotState&& state);
		/// Places the meshes for the stored state. Without `force` nothing changes when the
		/// measured joint positions equal those of the previous draw exactly (a NaN always
		/// differs). A link without a pose, or a state without forward kinematics, keeps the
		/// previous placement.
		void draw(bool force);
		/// `draw(false)`, then draws every link GL mesh (map order) and every attached one in the
		/// current drawing context.
		void render(const Vantorel::GL::ViewState& viewState);

		/// The displayed link meshes in map order (attached objects not included).
		std::vector<std::shared_ptr<const Vantorel::Mesh>> meshes() const;

		/// Restyles every link mesh: each starts again from its mesh as loaded (so earlier
		/// adjustments do not pile up in the mesh data), keeps its placement, and is handed with
		/// its link's name to `adjuster`; then draws and shows. Attached objects are not adjusted.
		void adjustMeshes(const std::function<void(const std::string& linkName, Vantorel::GlMesh&)>& adjuster);
		void adjustMeshes(const std::function<void(Vantorel::GlMesh&)>& adjuster);

	private:
		struct LoadProgress;

		void connectToInstance();
		void loadMeshes();
		void loadAttachedObjectMeshes();
		/// The task body of one link, on a pool worker.
		void loadLinkMeshes(const RobotLinkDescription& link, const std::shared_ptr<LoadProgress>& progress);
		RobotState stateCopy() const;
		/// Whether `state` has one measured position per joint of the model; warns otherwise.
		bool fitsModel(const RobotState& state) const;

		/// Guards everything below.
		mutable std::recursive_mutex m_mutex;
		Vantorel::GlVolumeView* m_view = nullptr;
		std::unordered_map<std::string, std::vector<MeshEntry>> m_linkMeshes;
		std::vector<MeshEntry> m_attachedMeshes;
		RobotState m_state;
		std::optional<RobotState> m_lastDrawnState;
		std::shared_ptr<const RobotInstance> m_instance;
		Vantorel::Progress* m_progress = nullptr;
		/// The load's progress task until its last posted step has run; posted steps hold it
		/// weakly, so that they lapse with the renderer.
		std::shared_ptr<LoadProgress> m_loadProgress;
	};
}
