#pragma once
// Scene objects that take part in mouse interaction, the manipulators that handle it, and the
// view side of it.

#include <Core/NotCopyable.h>
#include <GL/GlView.h>

#include <QtCore/QPointF>
#include <QtCore/Qt>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <mutex>
#include <optional>
#include <vector>

namespace Vantorel
{
	class InteractiveObject;
	class InteractiveView;

	/// A mouse event as an interactive object sees it: the widget position (pixels, y down),
	/// the ray through it into the scene (world millimetres, unit direction) and the buttons.
	struct ManipulatorEvent
	{
		QPointF position;
		Eigen::ParametrizedLine<double, 3> ray;
		Qt::MouseButton button = Qt::NoButton;
		Qt::MouseButtons buttons = Qt::NoButton;
		Qt::KeyboardModifiers modifiers = Qt::NoModifier;
		InteractiveView* view = nullptr;
	};

	/// Turns mouse events on an interactive object into changes of the scene. The base ignores
	/// everything. GUI thread.
	class Manipulator
	{
	public:
		virtual ~Manipulator() = default;
		/// A button went down; returning true takes the mouse until it is released.
		virtual bool onMousePress(InteractiveObject&, const ManipulatorEvent&) { return false; }
		virtual void onMouseMove(InteractiveObject&, const ManipulatorEvent&) {}
		virtual void onMouseRelease(InteractiveObject&, const ManipulatorEvent&) {}
		/// The mouse moved with no button down and no drag under way (to highlight what it is over).
		virtual void onMouseHover(InteractiveObject&, const ManipulatorEvent&) {}
	};

	/// A scene object in a view's list of interactive objects: the view draws its GL object and
	/// offers it mouse events before it turns them into camera moves. An object destroyed while
	/// in a view leaves it. Adding, removing and destroying are safe from any thread; mouse
	/// events arrive on the GUI thread.
	class InteractiveObject : private Utils::NotCopyable
	{
	public:
		explicit InteractiveObject(Manipulator* manipulator = nullptr) : m_manipulator(manipulator) {}
		virtual ~InteractiveObject();

		/// The drawn object (may be null).
		virtual GlObject* glObject() const = 0;
		Manipulator* manipulator() const { return m_manipulator; }
		void setManipulator(Manipulator* manipulator) { m_manipulator = manipulator; }
		/// Shows or hides the drawn object.
		void setVisible(bool visible);
		bool isVisible() const;

		/// Offered by the view; the base hands them to the manipulator.
		virtual bool mousePress(const ManipulatorEvent& event);
		virtual void mouseMove(const ManipulatorEvent& event);
		virtual void mouseRelease(const ManipulatorEvent& event);
		virtual void mouseHover(const ManipulatorEvent& event);

	protected:
		/// Leaves every view; a derived class calls it first in its destructor. Idempotent.
		void leaveInteractiveViews();

	private:
		friend class InteractiveView;
		Manipulator* m_manipulator;
		std::vector<InteractiveView*> m_views;
	};

	/// An object of type `T` (a `GlObject`) made interactive with an optional manipulator of
	/// type `M`. With `ownsObject` the wrapper deletes the object when it is destroyed.
	template <typename T, typename M = Manipulator>
	class Interactive : public InteractiveObject
	{
	public:
		explicit Interactive(T* object, M* manipulator = nullptr, bool ownsObject = true)
			: InteractiveObject(manipulator)
			, m_object(object)
			, m_ownsObject(ownsObject)
		{
		}
		~Interactive() override
		{
			leaveInteractiveViews();
			if (m_ownsObject)
				delete m_object;
		}

		T* object() const { return m_object; }
		T* operator->() const { return m_object; }
		GlObject* glObject() const override { return m_object; }

	private:
		T* m_object;
		bool m_ownsObject;
	};

	/// A view that draws interactive objects and can be asked to repaint from any thread.
	class InteractiveView
	{
	public:
		InteractiveView() = default;
		InteractiveView(const InteractiveView&) = delete;
		InteractiveView& operator=(const InteractiveView&) = delete;
		virtual ~InteractiveView();

		/// Adds an object to the list (once; null is ignored); its GL object is drawn from now.
		void addInteractiveObject(InteractiveObject* object);
		/// Removes it; harmless for an object that is not in the list. Its GL object leaves the
		/// interactive layer, whose removal listener the view sets to ask for a frame.
		void removeInteractiveObject(InteractiveObject* object);
		std::vector<InteractiveObject*> interactiveObjects() const;

		/// Asks for a repaint; safe from any thread, requests are merged into one repaint.
		virtual void requestUpdate() = 0;
		/// Where a world point (millimetres) appears in the widget (pixels, y down); empty when
		/// it lies behind the camera.
		virtual std::optional<QPointF> projectToWidget(const Eigen::Vector3d& world) const = 0;
		/// The ray from the camera through a widget point, in world coordinates.
		virtual Eigen::ParametrizedLine<double, 3> rayAt(const QPointF& widgetPoint) const = 0;

	protected:
		/// The GL objects of the interactive objects, for the view to draw.
		GlView& interactiveLayer() { return m_layer; }
		const GlView& interactiveLayer() const { return m_layer; }

	private:
		friend class InteractiveObject;
		/// Drops `object` from both lists; the membership lock is held.
		void forget(InteractiveObject* object);

		std::vector<InteractiveObject*> m_objects;
		// The GL object of each interactive object as it was added: an object that leaves while
		// being destroyed can no longer be asked for it.
		std::vector<GlObject*> m_drawn;
		GlView m_layer;
	};
}
