#pragma once
// The base of everything drawn in a 3-D view.

#include <Core/NotCopyable.h>
#include <GL/ViewState.h>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <mutex>
#include <vector>

namespace Vantorel
{
	class GlView;

	/// A scene object: visible or not, placed by a 4x4 matrix (object to world, millimetres),
	/// drawn by `draw3D` in a view's drawing context.
	///
	/// Threads: the setters and getters of every scene object may be called from any thread
	/// (a stream, a solver, the GUI); each object keeps its state under its own lock and a draw
	/// reads one consistent snapshot of it. OpenGL resources are made lazily by `draw3D` in the
	/// drawing context and freed in a context, never on a thread without one.
	///
	/// An object destroyed while it is in views leaves them: it is simply no longer drawn.
	/// A derived class calls `leaveViews()` first thing in its destructor, so that no draw
	/// runs on its half-destroyed parts.
	class GlObject : private Utils::NotCopyable
	{
	public:
		GlObject() = default;
		virtual ~GlObject();

		void setVisible(bool visible);
		bool isVisible() const;
		/// The object-to-world matrix (identity at first).
		void setMatrix(const Eigen::Matrix4d& matrix);
		Eigen::Matrix4d matrix() const;

		/// Draws the object with the view's camera; does nothing while invisible. The flags are
		/// the host's: `slice` (draw a cut through the object), `transparency` (a pass that
		/// draws translucent objects only) and `picking` (draw ids instead of colours); this
		/// host's objects draw normally whatever the flags say.
		virtual void draw3D(const GL::ViewState& viewState, bool slice = false, bool transparency = false, bool picking = false) = 0;
		/// Whether the object blends with what lies behind it; views draw such objects last.
		virtual bool isTranslucent() const { return false; }
		/// The box the object covers in world coordinates; empty when it covers nothing.
		virtual Eigen::AlignedBox3d worldBounds() const { return Eigen::AlignedBox3d(); }

	protected:
		/// Takes the object out of every view it is in; waits for a draw of those views that
		/// runs on another thread. Idempotent.
		void leaveViews();
		/// The lock of the object's state (held by the setters above as well).
		std::mutex& stateMutex() const { return m_stateMutex; }
		/// The matrix and visibility, read with `stateMutex` held.
		const Eigen::Matrix4d& matrixLocked() const { return m_matrix; }
		bool visibleLocked() const { return m_visible; }

	private:
		friend class GlView;
		mutable std::mutex m_stateMutex;
		bool m_visible = true;
		Eigen::Matrix4d m_matrix = Eigen::Matrix4d::Identity();
		// Guarded by the views' common membership lock (see GlView.cpp).
		std::vector<GlView*> m_views;
	};
}
