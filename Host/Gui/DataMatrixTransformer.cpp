/*
 * Turns mouse rays on a set of pose handles into a new matrix, and the matrix into the placement
 * of the handles. A press picks the handle hit first and records the pose and a reference in
 * `m_drag`; each move derives a pose from that record and sends it as an event, whose base handler
 * calls `setMatrix`. A release, a new press or `init` clears `m_drag` before its Stop goes out.
 * The matrix is guarded by a mutex, whereas the drag state has none and belongs to the GUI thread.
 */
#include "Gui/DataMatrixTransformer.h"

#include "Gui/ImageView3D.h"

#include <cmath>

namespace Vantorel
{
	namespace
	{
		// Below this, a ray runs along an arrow's axis or within a ring's or the drag's plane:
		// the mouse says nothing about the pose there.
		constexpr double kDegenerate = 1e-6;

		/// The parameter of the point of the line (origin, unit direction) closest to `ray`.
		std::optional<double> closestOnLine(const Eigen::Vector3d& origin, const Eigen::Vector3d& direction, const Eigen::ParametrizedLine<double, 3>& ray)
		{
			// Minimises the distance between two unbounded lines, which needs both directions at
			// unit length. For the x axis through the origin and a ray from (3, 0, 5) along -z, b
			// is 0 and `direction.dot(w)` is -3, so the result is 3.
			const Eigen::Vector3d w = origin - ray.origin();
			const double b = direction.dot(ray.direction());
			// This is the squared sine of the angle between the lines, so the limit of 1e-6 lies
			// near 0.001 rad. The negated comparison also turns away NaN.
			const double denominator = 1 - b * b;
			if (!(denominator > kDegenerate))
				return std::nullopt;
			return (b * ray.direction().dot(w) - direction.dot(w)) / denominator;
		}

		/// Where `ray` meets the plane through `point` with unit `normal`.
		std::optional<Eigen::Vector3d> onPlane(const Eigen::Vector3d& point, const Eigen::Vector3d& normal, const Eigen::ParametrizedLine<double, 3>& ray)
		{
			const double along = ray.direction().dot(normal);
			if (!(std::abs(along) > kDegenerate))
				return std::nullopt;
			const double t = (point - ray.origin()).dot(normal) / along;
			// The slope test says nothing about `point` or the ray's origin; a non-finite value in
			// either ends here.
			if (!std::isfinite(t))
				return std::nullopt;
			return ray.pointAt(t);
		}

		/// The unit direction from `centre` to where `ray` meets the plane (centre, `axis`).
		std::optional<Eigen::Vector3d> radialOnPlane(const Eigen::Vector3d& centre, const Eigen::Vector3d& axis, const Eigen::ParametrizedLine<double, 3>& ray)
		{
			const auto point = onPlane(centre, axis, ray);
			if (!point)
				return std::nullopt;
			Eigen::Vector3d radial = *point - centre;
			// Rounding can leave a small part along the axis; without it the swept angle is
			// measured purely in the plane.
			radial -= radial.dot(axis) * axis;
			// A ray through the centre itself has no direction to measure an angle from.
			if (!(radial.norm() > 1e-9))
				return std::nullopt;
			return radial.normalized();
		}
	}

	ManipulatorListener::~ManipulatorListener() = default;

	/// Hands the mouse events of every part to the transformer.
	class DataMatrixTransformer::MouseRouter : public Manipulator
	{
	public:
		explicit MouseRouter(DataMatrixTransformer& owner) : m_owner(owner) {}
		bool onMousePress(InteractiveObject& part, const ManipulatorEvent& event) override { return m_owner.mousePress(part, event); }
		void onMouseMove(InteractiveObject& part, const ManipulatorEvent& event) override { m_owner.mouseMove(part, event); }
		void onMouseRelease(InteractiveObject& part, const ManipulatorEvent& event) override { m_owner.mouseRelease(part, event); }
		void onMouseHover(InteractiveObject& part, const ManipulatorEvent& event) override { m_owner.mouseHover(part, event); }

	private:
		// The transformer owns its router through `m_router`, so this reference stays valid for
		// the router's whole life.
		DataMatrixTransformer& m_owner;
	};

	// The handles are not made here: the `create...` methods are virtual, and a base constructor
	// would not reach a subclass's overrides.
	DataMatrixTransformer::DataMatrixTransformer() : m_router(std::make_unique<MouseRouter>(*this)) {}

	DataMatrixTransformer::~DataMatrixTransformer()
	{
		// The parts leave their view before the router they point to goes.
		m_parts.clear();
	}

	void DataMatrixTransformer::ensureParts()
	{
		// `setMatrix` may come from several threads at once; latecomers wait here until the parts
		// are complete. A `create...` override must not call `parts`, `setMatrix` or `init`, which
		// would enter the same once_flag again and never return.
		std::call_once(m_partsMade, [this] {
			std::vector<std::unique_ptr<GlAxisTransformerObject>> handles;
			for (int axis = 0; axis < 3; ++axis)
				handles.push_back(createArrow(axis));
			for (int axis = 0; axis < 3; ++axis)
				handles.push_back(createRing(axis));
			handles.push_back(createSphere());
			const Eigen::Matrix4d placement = matrix();
			for (auto& handle : handles)
			{
				// An override may return null to leave a handle out. Later ones then move up:
				// without the y arrow, the x ring is part 2 instead of 3.
				if (!handle)
					continue;
				handle->setManipulatorMatrix(placement);
				m_parts.push_back(std::make_unique<Part>(handle.release(), m_router.get(), true));
			}
		});
	}

	std::vector<InteractiveObject*> DataMatrixTransformer::parts()
	{
		// The pointers stay owned by the transformer and hold until it is destroyed, as the list
		// does not change once made.
		ensureParts();
		std::vector<InteractiveObject*> out;
		for (const auto& part : m_parts)
			out.push_back(part.get());
		return out;
	}

	GlAxisTransformerObject* DataMatrixTransformer::handleOf(const InteractiveObject& part) { return dynamic_cast<GlAxisTransformerObject*>(part.glObject()); }

	std::unique_ptr<GlRotationTransformer> DataMatrixTransformer::createRing(int axis) { return std::make_unique<GlRotationTransformer>(axis); }

	std::unique_ptr<GlTranslationTransformer> DataMatrixTransformer::createArrow(int axis) { return std::make_unique<GlTranslationTransformer>(axis); }

	std::unique_ptr<GlInPlaneTransformer> DataMatrixTransformer::createSphere() { return std::make_unique<GlInPlaneTransformer>(); }

	void DataMatrixTransformer::setMatrix(const Eigen::Matrix4d& matrix)
	{
		// Must come before the lock, because making the parts calls `matrix`, which takes the same
		// non-recursive mutex.
		ensureParts();
		{
			// Held while the handles follow, so that they end at the matrix stored last.
			std::lock_guard<std::mutex> lock(m_matrixMutex);
			m_matrix = matrix;
			for (const auto& part : m_parts)
				part->object()->setManipulatorMatrix(matrix);
		}
		// Outside the lock, so that whatever the view does in response may call `matrix`.
		requestUpdate();
	}

	Eigen::Matrix4d DataMatrixTransformer::matrix() const
	{
		std::lock_guard<std::mutex> lock(m_matrixMutex);
		return m_matrix;
	}

	void DataMatrixTransformer::init(ImageView3D* view, bool showNow)
	{
		ensureParts();
		// The parts may leave the view of a drag: its release would never arrive.
		endStaleDrag(ManipulatorEvent());
		// The Stop of a stale drag has gone out by now, so its redraw went to the old view. From
		// the exchange on, updates asked for by other threads go to the new one.
		if (ImageView3D* old = m_view.exchange(view); old && old != view)
			for (const auto& part : m_parts)
				old->removeInteractiveObject(part.get());
		if (!view)
		{
			m_shown = false;
			return;
		}
		for (const auto& part : m_parts)
			view->addInteractiveObject(part.get());
		// Works only after `m_view` is set, since both methods refuse without a view.
		if (showNow)
			show();
		else
			hide();
	}

	bool DataMatrixTransformer::show()
	{
		if (!view())
			return false;
		for (const auto& part : m_parts)
			part->setVisible(true);
		m_shown = true;
		requestUpdate();
		return true;
	}

	bool DataMatrixTransformer::hide()
	{
		if (!view())
			return false;
		for (const auto& part : m_parts)
		{
			part->setVisible(false);
			// Shown again, no handle may look as if the mouse were over it.
			part->object()->setHighlighted(false);
		}
		m_shown = false;
		requestUpdate();
		return true;
	}

	void DataMatrixTransformer::requestUpdate() const
	{
		// Loaded once, so that an `init` on the GUI thread cannot turn the pointer null between
		// the test and the call.
		if (ImageView3D* target = view())
			target->requestUpdate();
	}

	void DataMatrixTransformer::onManipulatorEvent(InteractiveObject& part, const TransformerEvent& event)
	{
		switch (event.type)
		{
			case TransformerEvent::Type::Hover:
				onHoverEvent(part, event);
				break;
			case TransformerEvent::Type::Start:
				onStartEvent(part, event);
				break;
			case TransformerEvent::Type::Move:
				onMoveEvent(part, event);
				break;
			case TransformerEvent::Type::Stop:
				onStopEvent(part, event);
				break;
		}
	}

	void DataMatrixTransformer::onHoverEvent(InteractiveObject& part, const TransformerEvent& event)
	{
		if (GlAxisTransformerObject* handle = handleOf(part))
			handle->setHighlighted(event.over);
		requestUpdate();
	}

	void DataMatrixTransformer::onStartEvent(InteractiveObject& part, const TransformerEvent&)
	{
		// Visits all parts, so that a highlight left by hovering elsewhere goes out. Hovering is
		// ignored during a drag, so this choice lasts until the Stop.
		for (const auto& other : m_parts)
			other->object()->setHighlighted(other.get() == &part);
		requestUpdate();
	}

	// The one step by which a drag changes the stored matrix. An override may pass the base an
	// adjusted pose, for example a snapped one; the next move starts from the press pose again, so
	// adjustments do not add up.
	void DataMatrixTransformer::onMoveEvent(InteractiveObject&, const TransformerEvent& event) { setMatrix(event.matrix); }

	void DataMatrixTransformer::onStopEvent(InteractiveObject& part, const TransformerEvent&)
	{
		if (GlAxisTransformerObject* handle = handleOf(part))
			handle->setHighlighted(false);
		requestUpdate();
	}

	bool DataMatrixTransformer::isFirstHit(const InteractiveObject& part, const Eigen::ParametrizedLine<double, 3>& ray) const
	{
		const GlAxisTransformerObject* handle = handleOf(part);
		if (!handle)
			return false;
		const auto mine = handle->hit(ray);
		if (!mine)
			return false;
		// True while the loop is still ahead of `part` in the list, which settles exact ties: at
		// equal distance, part 1 beats part 3, and part 3 beats part 5.
		bool before = true;
		for (const auto& other : m_parts)
		{
			if (other.get() == &part)
			{
				before = false;
				continue;
			}
			const auto theirs = other->object()->hit(ray);
			if (theirs && (*theirs < *mine || (*theirs == *mine && before)))
				return false;
		}
		return true;
	}

	// Records what later rays are measured against. `mousePress` tries it first, and `poseFor`
	// repeats it until a ray is usable.
	bool DataMatrixTransformer::reference(Drag& drag, const Eigen::ParametrizedLine<double, 3>& ray)
	{
		switch (drag.kind)
		{
			case Drag::Kind::Translate:
			{
				const auto parameter = closestOnLine(drag.centre, drag.axis, ray);
				if (!parameter)
					return false;
				drag.parameter = *parameter;
				return true;
			}
			case Drag::Kind::Rotate:
			{
				const auto radial = radialOnPlane(drag.centre, drag.axis, ray);
				if (!radial)
					return false;
				drag.lastRadial = *radial;
				drag.angle = 0;
				return true;
			}
			case Drag::Kind::InPlane:
			{
				const auto point = onPlane(drag.centre, drag.normal, ray);
				if (!point)
					return false;
				drag.point = *point;
				return true;
			}
		}
		return false;
	}

	std::optional<Eigen::Matrix4d> DataMatrixTransformer::poseFor(Drag& drag, const Eigen::ParametrizedLine<double, 3>& ray)
	{
		// The first usable ray only sets the reference and returns the press pose, so the handle
		// does not jump by the mouse travel made before it.
		if (!drag.referenced)
		{
			drag.referenced = reference(drag, ray);
			return drag.referenced ? std::optional<Eigen::Matrix4d>(drag.pressMatrix) : std::nullopt;
		}
		Eigen::Matrix4d pose = drag.pressMatrix;
		switch (drag.kind)
		{
			case Drag::Kind::Translate:
			{
				const auto parameter = closestOnLine(drag.centre, drag.axis, ray);
				if (!parameter)
					return std::nullopt;
				// Adds the whole travel since the reference to the press position: from parameter
				// 3 to 8 along x gives +5 in x, however many moves lay between.
				pose.topRightCorner<3, 1>() += (*parameter - drag.parameter) * drag.axis;
				break;
			}
			case Drag::Kind::Rotate:
			{
				// Each step is the signed angle from the last direction, within half a circle.
				// Directions at 0, 100 and 200 degrees sum to 200, where comparing the last with
				// the first would give -160. An unusable ray leaves angle and direction as they
				// were.
				const auto radial = radialOnPlane(drag.centre, drag.axis, ray);
				if (!radial)
					return std::nullopt;
				// Summed step by step, so that a drag past half a circle keeps turning.
				drag.angle += std::atan2(drag.axis.dot(drag.lastRadial.cross(*radial)), drag.lastRadial.dot(*radial));
				drag.lastRadial = *radial;
				// Multiplied from the left, the turn is about the world axis, which must have unit
				// length. The translation column keeps its press value.
				pose.topLeftCorner<3, 3>() = Eigen::AngleAxisd(drag.angle, drag.axis).toRotationMatrix() * drag.pressMatrix.topLeftCorner<3, 3>();
				break;
			}
			case Drag::Kind::InPlane:
			{
				const auto point = onPlane(drag.centre, drag.normal, ray);
				if (!point)
					return std::nullopt;
				// Uses the difference of two points, not the point itself, so the handle keeps its
				// offset to the mouse instead of centring on it.
				pose.topRightCorner<3, 1>() += *point - drag.point;
				break;
			}
		}
		if (!pose.allFinite())
			return std::nullopt;
		return pose;
	}

	bool DataMatrixTransformer::mousePress(InteractiveObject& part, const ManipulatorEvent& event)
	{
		if (event.button != Qt::LeftButton)
			return false;
		GlAxisTransformerObject* handle = handleOf(part);
		if (!handle || !isFirstHit(part, event.ray))
			return false;
		// Every check that can refuse the press comes earlier, so a refused press leaves a running
		// drag alone.
		endStaleDrag(event);
		Drag drag;
		drag.part = &part;
		if (dynamic_cast<GlRotationTransformer*>(handle))
			drag.kind = Drag::Kind::Rotate;
		else if (dynamic_cast<GlTranslationTransformer*>(handle))
			drag.kind = Drag::Kind::Translate;
		else
			drag.kind = Drag::Kind::InPlane;
		// Read after the stale drag's Stop, whose handler may have changed the matrix.
		drag.pressMatrix = matrix();
		drag.current = drag.pressMatrix;
		drag.centre = handle->frame().translation();
		drag.axis = handle->worldAxis();
		drag.normal = event.ray.direction().normalized();
		// A failure does not refuse the press; the drag starts without a reference.
		drag.referenced = reference(drag, event.ray);
		m_drag = drag;

		TransformerEvent start;
		start.type = TransformerEvent::Type::Start;
		start.matrix = drag.pressMatrix;
		start.mouse = event;
		onManipulatorEvent(part, start);
		return true;
	}

	void DataMatrixTransformer::mouseMove(InteractiveObject& part, const ManipulatorEvent& event)
	{
		if (!m_drag || m_drag->part != &part)
			return;
		// With an unusable ray `current` keeps the last pose asked for, and the Move is sent with
		// it all the same.
		if (const auto pose = poseFor(*m_drag, event.ray))
			m_drag->current = *pose;
		TransformerEvent move;
		move.type = TransformerEvent::Type::Move;
		move.matrix = m_drag->current;
		move.mouse = event;
		// Comes last because a handler may call `init`, which clears `m_drag`.
		onManipulatorEvent(part, move);
	}

	void DataMatrixTransformer::mouseRelease(InteractiveObject& part, const ManipulatorEvent& event)
	{
		if (!m_drag || m_drag->part != &part)
			return;
		m_drag.reset();
		TransformerEvent stop;
		stop.type = TransformerEvent::Type::Stop;
		// The stored matrix, not the drag's last pose, since a handler may have adjusted or
		// ignored that one.
		stop.matrix = matrix();
		stop.mouse = event;
		onManipulatorEvent(part, stop);
	}

	void DataMatrixTransformer::endStaleDrag(const ManipulatorEvent& event)
	{
		if (!m_drag)
			return;
		// Saved first, as the reset destroys the record that holds it.
		InteractiveObject* part = m_drag->part;
		m_drag.reset();
		TransformerEvent stop;
		stop.type = TransformerEvent::Type::Stop;
		stop.matrix = matrix();
		stop.mouse = event;
		onManipulatorEvent(*part, stop);
	}

	void DataMatrixTransformer::mouseHover(InteractiveObject& part, const ManipulatorEvent& event)
	{
		const GlAxisTransformerObject* handle = handleOf(part);
		if (!handle || m_drag)
			return;
		const bool over = isFirstHit(part, event.ray);
		// The highlight serves as the memory of the last state, so only changes are sent. An
		// `onHoverEvent` override that skips the base gets an event for every move over the
		// handle.
		if (over == handle->isHighlighted())
			return;
		TransformerEvent hover;
		hover.type = TransformerEvent::Type::Hover;
		hover.matrix = matrix();
		hover.mouse = event;
		hover.over = over;
		onManipulatorEvent(part, hover);
	}
}
