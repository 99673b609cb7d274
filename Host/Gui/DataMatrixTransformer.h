#pragma once
// The pose manipulator of the 3-D view: arrows, rings and a sphere that the user drags to move
// and turn a pose.

#include <GL/GlTransformers.h>
#include <GL/Interactive.h>
#include <Gui/ManipulatorListener.h>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Vantorel
{
	class ImageView3D;

	/// A pose manipulator over a 4 x 4 matrix (object to world, millimetres). Its parts are
	/// interactive objects of the view, one per handle: an arrow along each axis (moves the pose
	/// along it), a ring about each axis (turns the pose about it, keeping its position) and a
	/// sphere (moves the pose in the plane facing the camera). The host's transformer can move a
	/// data object's matrix; this one is made without data and keeps the matrix itself.
	///
	/// Picking and dragging are computed on the CPU from the mouse rays of `ImageView3D::rayAt`,
	/// so they work without OpenGL: a press takes the handle the ray meets first; an arrow then
	/// follows the point of its axis closest to the mouse ray, a ring turns by the angle the
	/// mouse swept in its plane (turns beyond half a circle included), the sphere follows the
	/// mouse in the plane through its centre normal to the ray of the press. Every step is
	/// computed from the pose at the press, so a `setMatrix` during a drag (from another thread,
	/// say) never adds up with it; the next move sets the pose the mouse asks for.
	///
	/// Events: a press on a handle gives one Start, every mouse move of the drag one Move (with
	/// the pose asked for), the release one Stop (with the pose then; a drag whose release can no
	/// longer come ends with a Stop at the next press or `init`); a move with no button
	/// gives Hover events when the mouse comes over a handle or leaves it. They reach
	/// `onManipulatorEvent`, which hands them to `onHoverEvent` ... `onStopEvent`; the base
	/// versions highlight the handle (Hover, Start), apply the pose (Move) and end the highlight
	/// (Stop). A subclass that overrides them calls the base to keep that.
	///
	/// The parts are made on first use by `createArrow`, `createRing` and `createSphere` (x, y, z
	/// arrows, then x, y, z rings, then the sphere), so that a subclass can shape them.
	///
	/// Threads: `setMatrix` and `matrix` from any thread; everything else on the GUI thread.
	class DataMatrixTransformer : public ManipulatorListener
	{
	public:
		DataMatrixTransformer();
		~DataMatrixTransformer() override;
		DataMatrixTransformer(const DataMatrixTransformer&) = delete;
		DataMatrixTransformer& operator=(const DataMatrixTransformer&) = delete;

		/// Hands the event to the handler of its type.
		void onManipulatorEvent(InteractiveObject& part, const TransformerEvent& event) override;
		/// Adds the parts to `view`'s interactive objects (leaving a view given before) and shows
		/// them when `showNow` is set, else hides them. A null view only leaves the old one.
		virtual void init(ImageView3D* view, bool showNow);
		/// Shows or hides every part; false (and nothing changes) while there is no view.
		virtual bool show();
		virtual bool hide();
		virtual void onHoverEvent(InteractiveObject& part, const TransformerEvent& event);
		virtual void onStartEvent(InteractiveObject& part, const TransformerEvent& event);
		virtual void onMoveEvent(InteractiveObject& part, const TransformerEvent& event);
		virtual void onStopEvent(InteractiveObject& part, const TransformerEvent& event);
		virtual std::unique_ptr<GlRotationTransformer> createRing(int axis);
		virtual std::unique_ptr<GlTranslationTransformer> createArrow(int axis);
		virtual std::unique_ptr<GlInPlaneTransformer> createSphere();

		/// Moves the manipulator and its handles. Any thread.
		void setMatrix(const Eigen::Matrix4d& matrix);
		Eigen::Matrix4d matrix() const;

		/// The parts in their order (see above); each one's `glObject()` is its handle.
		std::vector<InteractiveObject*> parts();
		/// The handle of a part, null for anything else.
		static GlAxisTransformerObject* handleOf(const InteractiveObject& part);

		ImageView3D* view() const { return m_view.load(); }
		/// Whether `show` was called last (after `init`), rather than `hide`.
		bool isShown() const { return m_shown; }
		/// Whether a drag is under way.
		bool isDragging() const { return m_drag.has_value(); }

	private:
		class MouseRouter;
		using Part = Interactive<GlAxisTransformerObject, Manipulator>;

		/// What a drag needs of the moment of its press.
		struct Drag
		{
			enum class Kind
			{
				Translate,
				Rotate,
				InPlane
			};
			InteractiveObject* part = nullptr;
			Kind kind = Kind::Translate;
			Eigen::Matrix4d pressMatrix = Eigen::Matrix4d::Identity();
			/// The handle's origin and axis (world) at the press.
			Eigen::Vector3d centre = Eigen::Vector3d::Zero();
			Eigen::Vector3d axis = Eigen::Vector3d::UnitZ();
			/// In-plane: the normal of the plane of the drag.
			Eigen::Vector3d normal = Eigen::Vector3d::UnitZ();
			/// Set once the first mouse ray gave a usable reference (a ray along an arrow's
			/// axis, or in a ring's plane, gives none).
			bool referenced = false;
			/// Translate: the axis parameter of the reference; in-plane: its point on the plane;
			/// rotate: the direction from the centre to it in the plane, and the angle swept.
			double parameter = 0;
			Eigen::Vector3d point = Eigen::Vector3d::Zero();
			Eigen::Vector3d lastRadial = Eigen::Vector3d::Zero();
			double angle = 0;
			Eigen::Matrix4d current = Eigen::Matrix4d::Identity();
		};

		void ensureParts();
		bool mousePress(InteractiveObject& part, const ManipulatorEvent& event);
		void mouseMove(InteractiveObject& part, const ManipulatorEvent& event);
		void mouseRelease(InteractiveObject& part, const ManipulatorEvent& event);
		void mouseHover(InteractiveObject& part, const ManipulatorEvent& event);
		/// Ends a drag whose release can no longer come (a new press, or the parts leave their
		/// view) with a Stop event, so that every Start has its Stop.
		void endStaleDrag(const ManipulatorEvent& event);
		/// Whether `ray` meets the handle of `part` before (or, in a tie, as early as and listed
		/// before) every other visible handle.
		bool isFirstHit(const InteractiveObject& part, const Eigen::ParametrizedLine<double, 3>& ray) const;
		/// Takes the reference of `drag` from `ray`; false when the ray gives none.
		static bool reference(Drag& drag, const Eigen::ParametrizedLine<double, 3>& ray);
		/// The pose `ray` asks for, from the pose at the press; empty when the ray gives none.
		static std::optional<Eigen::Matrix4d> poseFor(Drag& drag, const Eigen::ParametrizedLine<double, 3>& ray);
		void requestUpdate() const;

		std::unique_ptr<MouseRouter> m_router;
		std::once_flag m_partsMade;
		std::vector<std::unique_ptr<Part>> m_parts;
		mutable std::mutex m_matrixMutex;
		Eigen::Matrix4d m_matrix = Eigen::Matrix4d::Identity();
		std::atomic<ImageView3D*> m_view{nullptr};
		bool m_shown = false;
		std::optional<Drag> m_drag;
	};
}
