/*
 * Links interactive objects to views under one lock and passes mouse events on to an object's
 * manipulator. A view keeps two lists with matching indices, the interactive objects and their GL
 * objects, and mirrors the latter in its layer. Adding fills both lists and the object's list of
 * views; removal undoes this through forget(). The layer takes its own locks inside this one, so
 * code holding those must not add or remove here.
 */
#include "GL/Interactive.h"

#include <algorithm>

namespace Vantorel
{
	namespace
	{
		// Guards the lists on both sides of every object-view membership.
		std::mutex& membershipMutex()
		{
			static std::mutex mutex;
			return mutex;
		}

		template <typename T>
		void erase(std::vector<T*>& list, const T* item)
		{
			list.erase(std::remove(list.begin(), list.end(), item), list.end());
		}
	}

	// Leaves the object's own m_views alone, because leaveInteractiveViews() is walking that list
	// when it calls. With objects A, B, C, forgetting B finds index 1 and drops entry 1 from both
	// lists, so A and C stay paired with their GL objects.
	void InteractiveView::forget(InteractiveObject* object)
	{
		const auto found = std::find(m_objects.begin(), m_objects.end(), object);
		if (found == m_objects.end())
			return;
		const auto index = static_cast<std::size_t>(found - m_objects.begin());
		// The layer follows this pointer only if it still lists it, so a GL object that was
		// destroyed earlier is not touched.
		m_layer.removeObject(m_drawn[index]);
		m_objects.erase(found);
		m_drawn.erase(m_drawn.begin() + static_cast<std::ptrdiff_t>(index));
	}

	InteractiveObject::~InteractiveObject() { leaveInteractiveViews(); }

	void InteractiveObject::leaveInteractiveViews()
	{
		std::lock_guard<std::mutex> lock(membershipMutex());
		for (InteractiveView* view : m_views)
			view->forget(this);
		m_views.clear();
	}

	void InteractiveObject::setVisible(bool visible)
	{
		if (GlObject* object = glObject())
			object->setVisible(visible);
	}

	bool InteractiveObject::isVisible() const
	{
		const GlObject* object = glObject();
		return object && object->isVisible();
	}

	bool InteractiveObject::mousePress(const ManipulatorEvent& event) { return m_manipulator && m_manipulator->onMousePress(*this, event); }

	void InteractiveObject::mouseMove(const ManipulatorEvent& event)
	{
		if (m_manipulator)
			m_manipulator->onMouseMove(*this, event);
	}

	void InteractiveObject::mouseRelease(const ManipulatorEvent& event)
	{
		if (m_manipulator)
			m_manipulator->onMouseRelease(*this, event);
	}

	void InteractiveObject::mouseHover(const ManipulatorEvent& event)
	{
		if (m_manipulator)
			m_manipulator->onMouseHover(*this, event);
	}

	// m_layer is destroyed after this body and unlinks the GL objects itself.
	InteractiveView::~InteractiveView()
	{
		std::lock_guard<std::mutex> lock(membershipMutex());
		for (InteractiveObject* object : m_objects)
			erase(object->m_views, this);
		m_objects.clear();
		m_drawn.clear();
	}

	void InteractiveView::addInteractiveObject(InteractiveObject* object)
	{
		if (!object)
			return;
		std::lock_guard<std::mutex> lock(membershipMutex());
		if (std::find(m_objects.begin(), m_objects.end(), object) != m_objects.end())
			return;
		m_objects.push_back(object);
		// A null is stored too, to keep the indices matching; the layer ignores it.
		m_drawn.push_back(object->glObject());
		object->m_views.push_back(this);
		m_layer.addObject(object->glObject());
	}

	void InteractiveView::removeInteractiveObject(InteractiveObject* object)
	{
		if (!object)
			return;
		std::lock_guard<std::mutex> lock(membershipMutex());
		if (std::find(m_objects.begin(), m_objects.end(), object) == m_objects.end())
			return;
		forget(object);
		erase(object->m_views, this);
	}

	std::vector<InteractiveObject*> InteractiveView::interactiveObjects() const
	{
		std::lock_guard<std::mutex> lock(membershipMutex());
		return m_objects;
	}
}
