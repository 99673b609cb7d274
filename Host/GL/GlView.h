#pragma once
// A list of scene objects drawn together.

#include <GL/GlObject.h>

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
	/// for a draw that runs on another thread.
	class GlView : private Utils::NotCopyable
	{
	public:
		GlView() = default;
		virtual ~GlView();

		void addObject(GlObject* object);
		void removeObject(GlObject* object);
		bool contains(const GlObject* object) const;
		std::vector<GlObject*> objects() const;

		/// Draws the visible objects.
		void draw(const GL::ViewState& viewState);
		/// The box around the visible objects' world bounds; empty when none covers anything.
		Eigen::AlignedBox3d visibleBounds() const;

	private:
		friend class GlObject;
		// Held while drawing and while the list changes.
		mutable std::mutex m_drawMutex;
		std::vector<GlObject*> m_objects;
	};

	/// The 3-D scene of an `ImageView3D`.
	class GlVolumeView : public GlView
	{
	};
}
