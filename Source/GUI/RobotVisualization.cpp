/*
 * Loads a robot's link meshes on worker threads, places them by forward kinematics and hands them
 * to an OpenGL view. Construction loads the link meshes, then those of attached objects, and
 * connects to the instance last. From then on a new robot state, a signal of the instance or a
 * render call leads to draw(), which turns the stored state into mesh matrices. One mutex guards
 * the state, the mesh entries and the view pointer; it must be recursive, because setRobotState,
 * render and adjustMeshes call other locking methods while they hold it.
 */
#include "GUI/RobotVisualization.h"

#include "GUI/RobotMeshProvider.h"
#include "Model/RobotModel.h"
#include "RobotInstance.h"

#include <Core/Log.h>
#include <Core/Progress.h>
#include <Core/ThreadPool.h>
#include <GL/ContextManager.h>
#include <GL/GlMesh.h>
#include <GL/GlView.h>
#include <Gui/QtHelpers.h>
#include <Lib/Mesh.h>
#include <Lib/MeshProcessing.h>

#include <atomic>
#include <utility>

namespace Vantorel::Robotics
{
	namespace
	{
		const char* const kCategory = "RobotVisualization";
		constexpr std::size_t kLoadWorkers = 8;

		/// Every measured joint position equal, exactly; a NaN is never equal.
		bool sameJointPositions(const RobotState& a, const RobotState& b)
		{
			const Eigen::VectorXd& p = a.jointState().position.measured;
			const Eigen::VectorXd& q = b.jointState().position.measured;
			// Checked before the loop, which indexes q with the range of p.
			if (p.size() != q.size())
				return false;
			for (Eigen::Index i = 0; i < p.size(); ++i)
				if (!(p[i] == q[i]))
					return false;
			return true;
		}
	}

	/// The load's progress task and how many of its steps are still on their way to the GUI
	/// thread; the last of them lets the task go, so that a finished load leaves the sink.
	struct RobotVisualization::LoadProgress
	{
		// Null once the load is over; the GUI callbacks test it before they add a step.
		std::shared_ptr<Vantorel::Progress::Task> task;
		/// Steps handed to the GUI thread; never more than the task's total. Load lock held.
		int posted = 0;
		// Atomic because the workers raise it under the load lock while the GUI callbacks lower it
		// without that lock.
		std::atomic<int> outstanding{0};
	};

	RobotVisualization::RobotVisualization(const RobotState& state, Vantorel::Progress* progress)
		: m_state(state)
		, m_instance(state.robotInstance())
		, m_progress(progress)
	{
		loadMeshes();
		loadAttachedObjectMeshes();
		// Connected last, so that a signal's draw finds the meshes loaded.
		connectToInstance();
	}

	RobotVisualization::RobotVisualization(std::shared_ptr<const RobotInstance> instance, Vantorel::Progress* progress)
		: RobotVisualization(RobotState(instance), progress)
	{
	}

	RobotVisualization::RobotVisualization(const RobotVisualization& other)
		: SignalReceiver()
		, m_state(other.stateCopy())
	{
		// The initializer list could not use this lock, so stateCopy() took its own. The entries
		// are copied as shared pointers: both objects refer to the same meshes, and a draw by
		// either moves them for both.
		std::lock_guard<std::recursive_mutex> lock(other.m_mutex);
		m_view = other.m_view;
		m_linkMeshes = other.m_linkMeshes;
		m_attachedMeshes = other.m_attachedMeshes;
		m_lastDrawnState = other.m_lastDrawnState;
		m_instance = other.m_instance;
		m_progress = other.m_progress;
		connectToInstance();
	}

	RobotVisualization& RobotVisualization::operator=(const RobotVisualization& other)
	{
		if (this == &other)
			return *this;
		{
			// Takes both mutexes without risk of deadlock when two threads assign a to b and b to
			// a at the same time.
			std::scoped_lock lock(m_mutex, other.m_mutex);
			m_view = other.m_view;
			m_linkMeshes = other.m_linkMeshes;
			m_attachedMeshes = other.m_attachedMeshes;
			m_state = other.m_state;
			m_lastDrawnState = other.m_lastDrawnState;
			m_instance = other.m_instance;
			m_progress = other.m_progress;
		}
		// The connections follow the instance now held.
		disconnectAll();
		connectToInstance();
		return *this;
	}

	RobotState RobotVisualization::stateCopy() const
	{
		std::lock_guard<std::recursive_mutex> lock(m_mutex);
		return m_state;
	}

	RobotVisualization::~RobotVisualization()
	{
		// Signals go first, so that none calls draw() during destruction. hide() then takes the
		// meshes out of the view before their entries release them; a view that is still set must
		// therefore be alive here.
		disconnectAll();
		hide();
	}

	void RobotVisualization::connectToInstance()
	{
		if (!m_instance)
			return;
		// The instance's signals are part of its observable state, not of its value.
		auto& instance = const_cast<RobotInstance&>(*m_instance);
		// Forced, because a moved base or effector leaves the joint positions equal and an
		// unforced draw would return early.
		instance.world_T_baseChanged.connect(this, [this](const Eigen::Isometry3d&) { draw(true); });
		instance.flange_T_effector_overrideChanged.connect(this, [this](const std::optional<Eigen::Isometry3d>&) { draw(true); });
	}

	void RobotVisualization::loadMeshes()
	{
		if (!m_instance || !m_instance->robotModelRef())
		{
			VANTOREL_LOG(4, kCategory, "No model provided, can't load robot meshes");
			return;
		}
		// Held until the pool has finished: the jobs refer to its links by reference.
		const std::shared_ptr<const RobotDescription> description = m_instance->robotModelRef()->description();
		if (!description)
		{
			VANTOREL_LOG(4, kCategory, "No model provided, can't load robot meshes");
			return;
		}

		std::shared_ptr<LoadProgress> progress;
		if (m_progress)
		{
			progress = std::make_shared<LoadProgress>();
			progress->task = std::make_shared<Vantorel::Progress::Task>(m_progress, static_cast<int>(description->links.size()), "Loading robot meshes");
		}
		// A first call on the GUI thread stocks the surfaces that the workers' contexts need.
		GL::ContextManager::get();
		{
			Threading::ThreadPool pool(kLoadWorkers);
			for (const RobotLinkDescription& link : description->links)
				pool.enqueue([this, &link, progress] {
					// An OpenGL context can be current on only one thread at a time, so each job
					// gets its own and holds it while its meshes are built.
					const GL::ContextHandle context = GL::ContextManager::get().createContext();
					loadLinkMeshes(link, progress);
				});
			pool.waitUntilFinished(0);
		}
		if (progress)
		{
			std::lock_guard<std::recursive_mutex> lock(m_mutex);
			// Without a posted step no callback would release the task, so it is released here.
			// Otherwise the member keeps the progress alive for the callbacks, which hold it
			// weakly.
			if (progress->posted == 0)
				progress->task.reset();
			else
				m_loadProgress = progress;
		}
	}

	void RobotVisualization::loadLinkMeshes(const RobotLinkDescription& link, const std::shared_ptr<LoadProgress>& progress)
	{
		// Tested once per link: cancelling skips links not yet begun, while a link in progress
		// still loads all its visuals and meshes already stored stay.
		if (progress && progress->task->wasCanceled())
			return;
		for (std::size_t v = 0; v < link.visuals.size(); ++v)
		{
			const RobotVisualDescription& visual = link.visuals[v];
			if (!visual.meshFile)
				continue;
			std::unique_ptr<Vantorel::Mesh> loaded = RobotMeshProvider::get().getMesh(*visual.meshFile, true);
			if (!loaded)
			{
				VANTOREL_LOG(4, kCategory, "Could not load the mesh at path " << *visual.meshFile);
				continue;
			}
			// A unit scale changes nothing: spare the pass over the vertices.
			if (visual.scale && *visual.scale != Eigen::Vector3d::Ones())
			{
				// The fourth entry stays 1 so that only x, y and z are scaled: with a scale of
				// 0.001 on each axis, the vertex (100, 0, 50) becomes (0.1, 0, 0.05).
				const Eigen::Vector4d diagonal(visual.scale->x(), visual.scale->y(), visual.scale->z(), 1.0);
				MeshProcessing::Misc::burnInTransformation(*loaded, diagonal.asDiagonal().toDenseMatrix());
			}
			// Copied after the scaling, so adjustMeshes can start from this copy without scaling
			// again.
			auto pristine = std::make_shared<Vantorel::Mesh>(*loaded);
			std::shared_ptr<Vantorel::Mesh> displayed(std::move(loaded));
			// Face normals first, then the mesh: its geometry is built once.
			auto glMesh = std::make_shared<Vantorel::GlMesh>();
			glMesh->setFaceNormalsEnabled(true);
			glMesh->setMesh(displayed.get());
			if (visual.color)
			{
				const Eigen::Vector3f c = visual.color->head<3>().cast<float>();
				glMesh->setMaterial(c, c, c, 0.0f);
			}

			// Locked only now, so that loading and geometry building run in parallel and just the
			// insertion into the shared map is serialized.
			std::lock_guard<std::recursive_mutex> lock(m_mutex);
			// Keeps the index v because skipped visuals leave gaps: if visual 0 has no mesh file
			// and visual 1 has one, the single entry stores 1 and draw() reads the origin of
			// visual 1.
			m_linkMeshes[link.name].push_back(MeshEntry{displayed, pristine, glMesh, v});
			// One step per loaded mesh against one per link: a link with several meshes would
			// run past the total, so the steps stop there.
			if (progress && progress->posted < progress->task->steps())
			{
				++progress->posted;
				// Raised before the callback is posted, so a callback that runs at once cannot
				// take the count below zero.
				++progress->outstanding;
				std::weak_ptr<LoadProgress> weak = progress;
				Vantorel::QtHelpers::runOnMainThread([weak] {
					const std::shared_ptr<LoadProgress> alive = weak.lock();
					if (!alive)
						return;
					if (alive->task)
						alive->task->incrementStep(1);
					if (--alive->outstanding == 0)
						alive->task.reset();
				});
			}
		}
	}

	void RobotVisualization::loadAttachedObjectMeshes()
	{
		std::lock_guard<std::recursive_mutex> lock(m_mutex);
		m_attachedMeshes.clear();
		if (!m_instance)
			return;
		for (const RobotInstance::AttachedObject& object : m_instance->attachedObjects())
		{
			// May be null; the entry is kept all the same, and draw() skips it when it sets the
			// matrices.
			std::shared_ptr<Vantorel::Mesh> mesh = RobotMeshProvider::get().getMesh(object.meshPath, true);
			if (!mesh)
				VANTOREL_LOG(4, "", "Mesh with path '" << object.meshPath << "' could not be found and won't be displayed.");
			auto glMesh = std::make_shared<Vantorel::GlMesh>();
			glMesh->setFaceNormalsEnabled(true);
			glMesh->setMesh(mesh.get());
			// An entry also without a mesh keeps the entries aligned with the attached objects.
			m_attachedMeshes.push_back(MeshEntry{mesh, nullptr, glMesh, 0});
		}
	}

	void RobotVisualization::setOutputView(Vantorel::GlVolumeView* view)
	{
		// Only the pointer changes. To move the meshes from one view to another, call hide()
		// before this and show() after it.
		std::lock_guard<std::recursive_mutex> lock(m_mutex);
		m_view = view;
	}

	void RobotVisualization::show()
	{
		std::lock_guard<std::recursive_mutex> lock(m_mutex);
		if (!m_view)
			return;
		for (const auto& [name, entries] : m_linkMeshes)
			for (const MeshEntry& entry : entries)
				m_view->addObject(entry.glMesh.get());
		for (const MeshEntry& entry : m_attachedMeshes)
			m_view->addObject(entry.glMesh.get());
	}

	void RobotVisualization::hide()
	{
		std::lock_guard<std::recursive_mutex> lock(m_mutex);
		if (!m_view)
			return;
		for (const auto& [name, entries] : m_linkMeshes)
			for (const MeshEntry& entry : entries)
				m_view->removeObject(entry.glMesh.get());
		for (const MeshEntry& entry : m_attachedMeshes)
			m_view->removeObject(entry.glMesh.get());
	}

	bool RobotVisualization::fitsModel(const RobotState& state) const
	{
		// The joint count comes from the state's own instance. For a robot with 7 joints, a state
		// with 6 positions, or with none, is refused and the previous state stays in force.
		const RobotInstance* instance = state.robotInstanceRef();
		if (!instance || !instance->robotModelRef())
			return true; // draw() reports the missing model
		const std::size_t expected = instance->robotModelRef()->numberOfJoints();
		const auto given = static_cast<std::size_t>(state.jointState().position.measured.size());
		if (given == expected)
			return true;
		VANTOREL_LOG(3, kCategory, "Skipping a robot state with " << given << " joint positions; the robot has " << expected);
		return false;
	}

	void RobotVisualization::setRobotState(const RobotState& state)
	{
		if (!fitsModel(state))
			return;
		std::lock_guard<std::recursive_mutex> lock(m_mutex);
		m_state = state;
		draw(false);
	}

	void RobotVisualization::setRobotState(RobotState&& state)
	{
		// Checked before the move, so a refused state is left intact for the caller.
		if (!fitsModel(state))
			return;
		std::lock_guard<std::recursive_mutex> lock(m_mutex);
		m_state = std::move(state);
		draw(false);
	}

	void RobotVisualization::draw(bool force)
	{
		std::lock_guard<std::recursive_mutex> lock(m_mutex);
		if (m_linkMeshes.empty())
		{
			VANTOREL_LOG(4, kCategory, "Can't draw robot, no meshes available");
			return;
		}
		std::optional<RobotState> previous = std::move(m_lastDrawnState);
		m_lastDrawnState = m_state;
		// Compares measured joint positions and nothing else; a change elsewhere in the state
		// needs force to reach the meshes.
		if (!force && previous && sameJointPositions(*previous, m_state))
			return;

		const std::optional<RobotArmCartesianState> cartesian = m_state.cartesianState();
		if (!cartesian || !m_instance)
			return;
		// The model needs no null test: link meshes exist only if loadMeshes found a model in the
		// instance.
		const std::shared_ptr<const RobotDescription> description = m_instance->robotModelRef()->description();
		// RobotState::world_T_namedLink for every link, from the forward kinematics in hand
		// instead of a copy of it per link.
		const Eigen::Isometry3d world_T_stateBase = m_state.robotInstanceRef()->world_T_base();
		for (const RobotLinkDescription& link : description->links)
		{
			const auto found = m_linkMeshes.find(link.name);
			if (found == m_linkMeshes.end())
				continue;
			const std::optional<Eigen::Isometry3d> base_T_link = cartesian->base_T_namedLink(link.name);
			if (!base_T_link)
				continue;
			// The frames chain from right to left. Without rotations, a base at x = 1000, a link
			// at 200 from it and a visual origin of 50 put the mesh at x = 1250.
			const Eigen::Isometry3d world_T_link = world_T_stateBase * *base_T_link;
			for (const MeshEntry& entry : found->second)
			{
				const std::optional<Eigen::Isometry3d>& origin = link.visuals[entry.visual].origin;
				const Eigen::Isometry3d world_T_mesh = origin ? world_T_link * *origin : world_T_link;
				entry.mesh->setMatrixToWorld(world_T_mesh.matrix());
			}
		}
		// Entries and poses pair up by index as far as both lists reach: with three entries and
		// two poses, the third mesh keeps its last matrix.
		const Eigen::Isometry3d world_T_base = m_instance->world_T_base();
		for (std::size_t i = 0; i < m_attachedMeshes.size() && i < cartesian->attachedObjects.size(); ++i)
			if (const auto& mesh = m_attachedMeshes[i].mesh)
				mesh->setMatrixToWorld((world_T_base * cartesian->attachedObjects[i]).matrix());
	}

	void RobotVisualization::render(const Vantorel::GL::ViewState& viewState)
	{
		std::lock_guard<std::recursive_mutex> lock(m_mutex);
		// Brings the matrices up to date first; with unchanged joint positions this returns early.
		draw(false);
		for (const auto& [name, entries] : m_linkMeshes)
			for (const MeshEntry& entry : entries)
				entry.glMesh->draw3D(viewState, false, false, false);
		for (const MeshEntry& entry : m_attachedMeshes)
			entry.glMesh->draw3D(viewState, false, false, false);
	}

	std::vector<std::shared_ptr<const Vantorel::Mesh>> RobotVisualization::meshes() const
	{
		std::lock_guard<std::recursive_mutex> lock(m_mutex);
		std::vector<std::shared_ptr<const Vantorel::Mesh>> result;
		// Attached objects are left out. A returned mesh outlives its replacement by adjustMeshes,
		// but draw() no longer moves it then.
		for (const auto& [name, entries] : m_linkMeshes)
			for (const MeshEntry& entry : entries)
				result.push_back(entry.mesh);
		return result;
	}

	void RobotVisualization::adjustMeshes(const std::function<void(const std::string& linkName, Vantorel::GlMesh&)>& adjuster)
	{
		std::lock_guard<std::recursive_mutex> lock(m_mutex);
		hide();
		for (auto& [name, entries] : m_linkMeshes)
			for (MeshEntry& entry : entries)
			{
				// Starting from the pristine copy keeps the changes of successive adjusters from
				// piling up; an empty adjuster thus restores the loaded geometry.
				auto fresh = std::make_shared<Vantorel::Mesh>(*entry.pristineMesh);
				// The pose must be carried over, since the unforced draw below skips meshes whose
				// joint positions have not changed.
				fresh->setMatrix(entry.mesh->matrix());
				entry.glMesh->setMesh(fresh.get());
				entry.glMesh->setFaceNormalsEnabled(true);
				if (adjuster)
					adjuster(name, *entry.glMesh);
				// Replaced last: the old mesh stays alive until the GlMesh has been given the new
				// one.
				entry.mesh = std::move(fresh);
			}
		draw(false);
		show();
	}

	void RobotVisualization::adjustMeshes(const std::function<void(Vantorel::GlMesh&)>& adjuster)
	{
		// This wrapper is never empty itself, so an empty adjuster has to be caught inside it; the
		// meshes are still reset then.
		adjustMeshes([&adjuster](const std::string&, Vantorel::GlMesh& mesh) {
			if (adjuster)
				adjuster(mesh);
		});
	}
}
