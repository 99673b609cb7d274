#pragma once
// A list of scene objects drawn together.

#include <GL/GlObject.h>

#include <functional>
#include <mutex>
#include <vector>

namespace Vantorel
{
	/// Scene objects drawn together: opaque objects first, then translucent ones (in the order
	/// they were added within each group). Objects are not owned; one that is destroyed while
	/// added just leaves the list. Adding an object twice, removing one twice or one that was
	/// never added are harmless.
	///
	/// Threads: `addObject`, `removeObject` and `draw` are safe from any thread; a change waits
	/// for a draw that runs on another thread. The removal listener runs on the thread that
	/// removes (or destroys) the object, with the view's locks held: it must only ask for a
	/// frame, never call back into a view.
	class GlView : private Utils::NotCopyable
	{
	public:
		GlView() = default;
		virtual ~GlView();

		void addObject(GlObject* object);
		void removeObject(GlObject* object);
		bool contains(const GlObject* object) const;
		std::vector<GlObject*> objects() const;

		/// Called each time an object leaves the view (removed, or destroyed while added), so
		/// that the view's owner draws a frame without it; empty for none.
		void setRemovalListener(std::function<void()> listener);

		/// Draws the visible objects.
		void draw(const GL::ViewState& viewState);
		/// The box around the visible objects' world bounds; empty when none covers anything.
		Eigen::AlignedBox3d visibleBounds() const;

	private:
		friend class GlObject;
		// Held while drawing and while the list changes.
		mutable std::mutex m_drawMutex;
		std::vector<GlObject*> m_objects;
		// Guarded by the membership lock, which every removal holds.
		std::function<void()> m_removalListener;
	};

	/// The 3-D scene of an `ImageView3D`.
	class GlVolumeView : public GlView
	{
	};
}
