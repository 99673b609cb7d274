/*
 * Links scene objects to the views that draw them and keeps both ends of each link in step: a view
 * lists its objects, an object lists its views. Linking and unlinking take the shared membership
 * lock and then the view's draw lock, while drawing and measuring take the draw lock alone. Under
 * that lock the view asks each object for its visibility, which takes the object's state lock
 * last.
 */
#include "GL/GlView.h"

#include <algorithm>

namespace Vantorel
{
	namespace
	{
		// One lock for all object-view memberships, always taken before a view's draw lock, so
		// that an object leaving its views and a view adding it never wait for each other in
		// opposite order.
		std::mutex& membershipMutex()
		{
			static std::mutex mutex;
			return mutex;
		}
	}

	GlObject::~GlObject() { leaveViews(); }

	// Holding the membership lock keeps the views in m_views alive, since a view's destructor
	// needs it too. A second call finds the list empty and does nothing.
	void GlObject::leaveViews()
	{
		std::lock_guard<std::mutex> membership(membershipMutex());
		for (GlView* view : m_views)
		{
			// Waits for a draw under way in this view, which may be using the object.
			std::lock_guard<std::mutex> drawing(view->m_drawMutex);
			view->m_objects.erase(std::remove(view->m_objects.begin(), view->m_objects.end(), this), view->m_objects.end());
			if (view->m_removalListener)
				view->m_removalListener();
		}
		m_views.clear();
	}

	void GlObject::setVisible(bool visible)
	{
		std::lock_guard<std::mutex> lock(m_stateMutex);
		m_visible = visible;
	}

	bool GlObject::isVisible() const
	{
		std::lock_guard<std::mutex> lock(m_stateMutex);
		return m_visible;
	}

	void GlObject::setMatrix(const Eigen::Matrix4d& matrix)
	{
		std::lock_guard<std::mutex> lock(m_stateMutex);
		m_matrix = matrix;
	}

	Eigen::Matrix4d GlObject::matrix() const
	{
		std::lock_guard<std::mutex> lock(m_stateMutex);
		return m_matrix;
	}

	// Unlinks from the objects' side, so that an object destroyed later does not reach for a dead
	// view. The removal listener is not called.
	GlView::~GlView()
	{
		std::lock_guard<std::mutex> membership(membershipMutex());
		std::lock_guard<std::mutex> drawing(m_drawMutex);
		for (GlObject* object : m_objects)
			object->m_views.erase(std::remove(object->m_views.begin(), object->m_views.end(), this), object->m_views.end());
		m_objects.clear();
	}

	void GlView::addObject(GlObject* object)
	{
		if (!object)
			return;
		std::lock_guard<std::mutex> membership(membershipMutex());
		std::lock_guard<std::mutex> drawing(m_drawMutex);
		if (std::find(m_objects.begin(), m_objects.end(), object) != m_objects.end())
			return;
		m_objects.push_back(object);
		object->m_views.push_back(this);
	}

	void GlView::removeObject(GlObject* object)
	{
		if (!object)
			return;
		std::lock_guard<std::mutex> membership(membershipMutex());
		std::lock_guard<std::mutex> drawing(m_drawMutex);
		const auto found = std::find(m_objects.begin(), m_objects.end(), object);
		if (found == m_objects.end())
			return;
		m_objects.erase(found);
		object->m_views.erase(std::remove(object->m_views.begin(), object->m_views.end(), this), object->m_views.end());
		if (m_removalListener)
			m_removalListener();
	}

	void GlView::setRemovalListener(std::function<void()> listener)
	{
		std::lock_guard<std::mutex> membership(membershipMutex());
		m_removalListener = std::move(listener);
	}

	bool GlView::contains(const GlObject* object) const
	{
		std::lock_guard<std::mutex> drawing(m_drawMutex);
		return std::find(m_objects.begin(), m_objects.end(), object) != m_objects.end();
	}

	// A copy: the list may change as soon as the lock is gone, and holding the pointers does not
	// keep the objects alive.
	std::vector<GlObject*> GlView::objects() const
	{
		std::lock_guard<std::mutex> drawing(m_drawMutex);
		return m_objects;
	}

	void GlView::draw(const GL::ViewState& viewState)
	{
		std::lock_guard<std::mutex> drawing(m_drawMutex);
		// Translucent objects blend with what is behind them, so everything opaque comes first.
		std::vector<GlObject*> translucent;
		// The mutex is not recursive, so draw3D must not call back into this view.
		for (GlObject* object : m_objects)
		{
			if (!object->isVisible())
				continue;
			if (object->isTranslucent())
				translucent.push_back(object);
			else
				object->draw3D(viewState);
		}
		for (GlObject* object : translucent)
			object->draw3D(viewState, false, true);
	}

	Eigen::AlignedBox3d GlView::visibleBounds() const
	{
		std::lock_guard<std::mutex> drawing(m_drawMutex);
		Eigen::AlignedBox3d box;
		for (const GlObject* object : m_objects)
			if (object->isVisible())
			{
				const Eigen::AlignedBox3d bounds = object->worldBounds();
				// A box inverted on one axis alone counts as empty, yet extending by it would
				// still stretch the other two.
				if (!bounds.isEmpty())
					box.extend(bounds);
			}
		return box;
	}
}
