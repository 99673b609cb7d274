/*
 * Draws a scene, interactive objects and a floor grid with OpenGL, between a painted backdrop and
 * painted overlays, and turns mouse, wheel and key input into camera changes. Camera changes go
 * through setCamera, which limits the values and asks for a repaint; viewState then derives the
 * matrices that drawing, picking rays and projection share. Without OpenGL a child widget paints
 * the backdrop and overlays instead. requestUpdate merges repaint requests from other threads into
 * one queued call. OpenGL resources are released while their context still exists, either on the
 * context's end or in the destructor.
 */
#include "Gui/ImageView3D.h"

#include "Gui/QtHelpers.h"
#include "Gui/ViewOverlay.h"

#include <Core/Log.h>
#include <GL/ContextManager.h>
#include <GL/SceneProgram.h>

#include <QtGui/QLinearGradient>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFunctions>
#include <QtGui/qopengl.h>
#include <QtGui/QPainter>
#include <QtGui/QWheelEvent>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace Vantorel
{
	namespace
	{
		constexpr double kPi = 3.14159265358979323846;
		constexpr double kFieldOfViewYDeg = 30.0;
		// At half a degree per pixel, a drag of 720 pixels turns the camera once around.
		constexpr double kDegPerPixel = 0.5;

		double radians(double degrees) { return degrees * kPi / 180.0; }

		Eigen::Matrix4d lookAt(const Eigen::Vector3d& eye, const Eigen::Vector3d& centre, const Eigen::Vector3d& up)
		{
			const Eigen::Vector3d forward = (centre - eye).normalized();
			Eigen::Vector3d side = forward.cross(up);
			// Looking straight along up leaves the cross product near zero, with no usable
			// direction to normalize, so the y axis stands in. setCamera keeps the elevation
			// within 89 degrees, which keeps the view's own camera clear of this case.
			if (side.norm() < 1e-9)
				side = forward.cross(Eigen::Vector3d::UnitY());
			side.normalize();
			const Eigen::Vector3d upward = side.cross(forward);
			Eigen::Matrix4d view = Eigen::Matrix4d::Identity();
			view.block<1, 3>(0, 0) = side.transpose();
			view.block<1, 3>(1, 0) = upward.transpose();
			// The rows are the camera's axes in world coordinates. The third is negated because an
			// OpenGL camera looks along its own -z.
			view.block<1, 3>(2, 0) = -forward.transpose();
			view(0, 3) = -side.dot(eye);
			view(1, 3) = -upward.dot(eye);
			view(2, 3) = forward.dot(eye);
			return view;
		}

		Eigen::Matrix4d perspective(double fovYDeg, double aspect, double nearPlane, double farPlane)
		{
			// For 30 degrees this is 1 / tan(15 degrees), about 3.73. The -1 in the last row puts
			// the depth in front of the eye into w, so dividing by w shrinks far things and w is
			// positive in front of the eye.
			const double f = 1.0 / std::tan(radians(fovYDeg) / 2);
			Eigen::Matrix4d projection = Eigen::Matrix4d::Zero();
			projection(0, 0) = f / aspect;
			projection(1, 1) = f;
			projection(2, 2) = (farPlane + nearPlane) / (nearPlane - farPlane);
			projection(2, 3) = 2 * farPlane * nearPlane / (nearPlane - farPlane);
			projection(3, 2) = -1;
			return projection;
		}

		Eigen::Vector3d eyeOf(const ImageView3D::Camera& camera)
		{
			const double az = radians(camera.azimuthDeg);
			const double el = radians(camera.elevationDeg);
			// With the default camera (2000 mm, azimuth 45, elevation 30) the eye lies at about
			// (1225, 1225, 1000).
			return camera.centre + camera.distance * Eigen::Vector3d(std::cos(el) * std::cos(az), std::cos(el) * std::sin(az), std::sin(el));
		}

		std::atomic<bool> g_toldNoOpenGL{false};

		constexpr double kGridSpacingMm = 100.0;
		constexpr int kGridHalfLines = 20;

		/// The floor grid as unlit line vertices (position, normal, colour, texture coordinate),
		/// every tenth line brighter.
		std::vector<float> gridVertices()
		{
			std::vector<float> vertices;
			const double extent = kGridHalfLines * kGridSpacingMm;
			const auto append = [&](double x, double y, float shade) {
				const float values[GL::kFloatsPerVertex] = {static_cast<float>(x), static_cast<float>(y), 0, 0, 0, 1, shade, shade, shade * 1.1f, 0, 0};
				vertices.insert(vertices.end(), values, values + GL::kFloatsPerVertex);
			};
			// Runs from -20 to 20: 41 positions with one line parallel to each axis, so 82 lines
			// or 164 vertices reaching 2000 mm from the origin. Vertices are appended in pairs, as
			// GL_LINES in drawGrid expects.
			for (int i = -kGridHalfLines; i <= kGridHalfLines; ++i)
			{
				const double at = i * kGridSpacingMm;
				const float shade = i == 0 ? 0.62f : (i % 10 == 0 ? 0.5f : 0.36f);
				append(at, -extent, shade);
				append(at, extent, shade);
				append(-extent, at, shade);
				append(extent, at, shade);
			}
			return vertices;
		}
	}

	/// Paints the backdrop (and the overlays) where OpenGL cannot: a plain child widget over the
	/// whole view that lets the mouse through to it.
	class ImageView3D::Fallback : public QWidget
	{
	public:
		explicit Fallback(ImageView3D* view) : QWidget(view), m_view(view)
		{
			setAttribute(Qt::WA_TransparentForMouseEvents);
			setAttribute(Qt::WA_OpaquePaintEvent);
		}

	protected:
		void paintEvent(QPaintEvent*) override
		{
			QPainter painter(this);
			m_view->paintBackdrop(painter);
			m_view->paintOverlays(painter);
			m_view->m_frames.fetch_add(1);
		}

	private:
		ImageView3D* m_view;
	};

	ImageView3D::ImageView3D(QWidget* parent) : QOpenGLWidget(parent), m_gridVertices(gridVertices())
	{
		setMinimumSize(160, 120);
		// Clicking the view lets it take the key that frames the scene.
		setFocusPolicy(Qt::ClickFocus);
		// Moves without a button reach the interactive objects, which highlight what is under the mouse.
		setMouseTracking(true);
		m_hasOpenGL = GL::ContextManager::get().isOpenGLAvailable();
		if (!m_hasOpenGL)
		{
			if (!g_toldNoOpenGL.exchange(true))
				VANTOREL_LOG(3, "ImageView3D", "No OpenGL context: the 3-D view draws nothing");
			m_fallback = new Fallback(this);
			m_fallback->setGeometry(rect());
		}
		// Worker contexts need surfaces made here, on the GUI thread, before they are asked for.
		GL::ContextManager::get().prepare();
		// Whatever leaves the scene, on whatever thread, is gone from the next frame.
		m_scene.setRemovalListener([this] { requestUpdate(); });
		interactiveLayer().setRemovalListener([this] { requestUpdate(); });
	}

	ImageView3D::~ImageView3D()
	{
		// Objects that leave during the teardown ask no frame of a view going away.
		m_scene.setRemovalListener({});
		interactiveLayer().setRemovalListener({});
		// Cut before the base class destroys the context, when this class's members are already
		// gone; releaseGl therefore runs here explicitly.
		disconnect(m_contextEnd);
		releaseGl();
		// The scene and the interactive layer drop their objects without touching OpenGL.
	}

	void ImageView3D::releaseGl()
	{
		// The program doubles as the sign that there is something to release, so a second call, or
		// one before initializeGL, does nothing.
		if (!m_program || !context())
			return;
		makeCurrent();
		// The buffer and the program belong to this context, so it has to be current here. The
		// buffer is handed over before collectGarbage runs, and its name becomes 0 so that a later
		// context does not reuse it.
		GL::releaseLater(m_gridBuffer, 0);
		m_gridBuffer = 0;
		m_program.reset();
		GL::collectGarbage();
		doneCurrent();
	}

	void ImageView3D::setCamera(const Camera& camera)
	{
		m_camera = camera;
		// Zero, negative, infinite or NaN distances become 0.001 mm, which keeps the near plane
		// positive. Elevation stops short of the poles, so 120 becomes 89.
		m_camera.distance = std::isfinite(camera.distance) && camera.distance > 1e-3 ? camera.distance : 1e-3;
		m_camera.elevationDeg = std::clamp(camera.elevationDeg, -89.0, 89.0);
		if (!m_camera.centre.allFinite())
			m_camera.centre = Eigen::Vector3d::Zero();
		repaintSoon();
	}

	void ImageView3D::reset()
	{
		frameFrom(Camera());
	}

	void ImageView3D::frame()
	{
		frameFrom(m_camera);
	}

	void ImageView3D::frameUnlessNavigated()
	{
		if (m_navigated)
			repaintSoon();
		else
			reset();
	}

	void ImageView3D::frameFrom(const Camera& direction)
	{
		Eigen::AlignedBox3d box = m_scene.visibleBounds();
		const Eigen::AlignedBox3d interactive = interactiveLayer().visibleBounds();
		if (!interactive.isEmpty())
			box.extend(interactive);
		Camera camera;
		camera.azimuthDeg = direction.azimuthDeg;
		camera.elevationDeg = direction.elevationDeg;
		double radius = 500.0;
		if (!box.isEmpty() && box.min().allFinite() && box.max().allFinite())
		{
			camera.centre = box.center();
			// The box is treated as a sphere of half its diagonal, so it fits from any direction.
			// The floor of 1 mm gives a single point a usable distance.
			radius = std::max(box.diagonal().norm() / 2, 1.0);
		}
		const double aspect = height() > 0 ? static_cast<double>(width()) / height() : 1.0;
		const double halfY = radians(kFieldOfViewYDeg) / 2;
		const double halfX = std::atan(std::tan(halfY) * aspect);
		// The narrower half angle decides, and a tenth is added as margin. An empty square view
		// has radius 500 and half angle 15 degrees: 500 / 0.2588 * 1.1 is about 2125 mm. At half
		// that width the half angle drops to about 7.6 degrees and the distance grows to about
		// 4140.
		camera.distance = radius / std::sin(std::min(halfX, halfY)) * 1.1;
		setCamera(camera);
	}

	GL::ViewState ImageView3D::viewState() const
	{
		GL::ViewState state;
		const double aspect = height() > 0 ? static_cast<double>(width()) / height() : 1.0;
		state.view = lookAt(eyeOf(m_camera), m_camera.centre, Eigen::Vector3d::UnitZ());
		// The clipping planes scale with the distance: at 2000 mm they lie at 20 mm and 200 m, so
		// their ratio stays the same at every zoom.
		state.projection = perspective(kFieldOfViewYDeg, aspect, m_camera.distance / 100, m_camera.distance * 100);
		const qreal ratio = devicePixelRatioF();
		// The viewport is in device pixels, while mouse positions and projectToWidget use widget
		// units; at a ratio of 2 a width of 400 gives 800.
		state.viewportWidth = static_cast<int>(std::lround(width() * ratio));
		state.viewportHeight = static_cast<int>(std::lround(height() * ratio));
		return state;
	}

	void ImageView3D::requestUpdate()
	{
		if (m_updateQueued.exchange(true))
			return;
		// Queued even on the GUI thread: requests of one event-loop turn merge into one repaint.
		QtHelpers::runOnMainThread(this, [this] {
			// Cleared first, so a request made from here on queues a new repaint.
			m_updateQueued.store(false);
			repaintSoon();
		});
	}

	std::optional<QPointF> ImageView3D::projectToWidget(const Eigen::Vector3d& world) const
	{
		const GL::ViewState state = viewState();
		const Eigen::Vector4d clip = state.projection * state.view * world.homogeneous();
		// Points beside or behind the eye have no place in the image; written as a negation, the
		// test also rejects a NaN w.
		if (!(clip.w() > 0) || !clip.allFinite())
			return std::nullopt;
		const Eigen::Vector3d ndc = clip.head<3>() / clip.w();
		return QPointF((ndc.x() + 1) / 2 * width(), (1 - ndc.y()) / 2 * height());
	}

	Eigen::ParametrizedLine<double, 3> ImageView3D::rayAt(const QPointF& widgetPoint) const
	{
		const GL::ViewState state = viewState();
		const Eigen::Matrix4d inverse = (state.projection * state.view).inverse();
		const double x = width() > 0 ? 2 * widgetPoint.x() / width() - 1 : 0;
		const double y = height() > 0 ? 1 - 2 * widgetPoint.y() / height() : 0;
		// Unprojects the far-plane point under the cursor; the ray starts at the eye, not at the
		// near plane. A widget of no size yields the ray through its middle.
		const Eigen::Vector4d farPoint = inverse * Eigen::Vector4d(x, y, 1, 1);
		const Eigen::Vector3d eye = eyeOf(m_camera);
		const Eigen::Vector3d direction = (farPoint.head<3>() / farPoint.w() - eye).normalized();
		return Eigen::ParametrizedLine<double, 3>(eye, direction);
	}

	void ImageView3D::initializeGL()
	{
		m_program = std::make_unique<GL::SceneProgram>();
		// The context goes when the widget moves to another window or is destroyed; the
		// program and freed buffers go with it, in it.
		disconnect(m_contextEnd);
		// Direct, because the release must run before the context goes. The earlier connection is
		// cut first, since Qt calls initializeGL again for a new context.
		m_contextEnd = connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, [this] { releaseGl(); }, Qt::DirectConnection);
	}

	void ImageView3D::paintGL()
	{
		QPainter painter(this);
		paintBackdrop(painter);
		if (m_program && m_program->isValid())
		{
			// QPainter may have left OpenGL in a different state, so what the scene relies on is
			// set again below.
			painter.beginNativePainting();
			QOpenGLFunctions* f = context()->functions();
			GL::collectGarbage();
			GL::ViewState state = viewState();
			state.program = m_program.get();
			f->glViewport(0, 0, state.viewportWidth, state.viewportHeight);
			f->glEnable(GL_DEPTH_TEST);
			f->glDepthFunc(GL_LEQUAL);
			f->glDepthMask(GL_TRUE);
			f->glDisable(GL_CULL_FACE);
			f->glDisable(GL_BLEND);
			f->glDisable(GL_SCISSOR_TEST);
			f->glDisable(GL_STENCIL_TEST);
			// Clears depth and leaves colour, so the backdrop stays. It comes after the depth mask
			// is turned on and the scissor test off, because both limit what a clear writes.
			f->glClear(GL_DEPTH_BUFFER_BIT);
			drawGrid(state);
			m_scene.draw(state);
			interactiveLayer().draw(state);
			f->glDisable(GL_DEPTH_TEST);
			painter.endNativePainting();
		}
		paintOverlays(painter);
		m_frames.fetch_add(1);
	}

	void ImageView3D::paintBackdrop(QPainter& painter)
	{
		const QRect area(0, 0, width(), height());
		QLinearGradient sky(0, 0, 0, height());
		sky.setColorAt(0.0, QColor(58, 64, 76));
		sky.setColorAt(1.0, QColor(22, 24, 30));
		painter.fillRect(area, sky);

		painter.save();
		// The caption sits in the bottom-right corner: panels anchor their overlays at the top.
		painter.setPen(QColor(200, 205, 215));
		painter.drawText(area.adjusted(8, 6, -8, -6), Qt::AlignRight | Qt::AlignBottom, tr("3-D view"));
		painter.restore();
	}

	void ImageView3D::drawGrid(const GL::ViewState& state)
	{
		GL::SurfaceStyle style;
		style.shading = GL::Shading::Unlit;
		GL::drawVertices(state, Eigen::Matrix4d::Identity(), style, GL_LINES, m_gridVertices, m_gridBuffer);
	}

	void ImageView3D::paintOverlays(QPainter& painter)
	{
		const QRect area(0, 0, width(), height());
		for (const auto& overlay : m_overlays)
			if (overlay->isVisible())
				overlay->paint(painter, area);
	}

	void ImageView3D::repaintSoon()
	{
		update();
		if (m_fallback)
			m_fallback->update();
	}

	void ImageView3D::addOverlay(std::unique_ptr<GUI::ViewOverlay> overlay, bool beneath)
	{
		if (!overlay)
			return;
		if (beneath)
			m_overlays.insert(m_overlays.begin(), std::move(overlay));
		else
			m_overlays.push_back(std::move(overlay));
		repaintSoon();
	}

	std::unique_ptr<GUI::ViewOverlay> ImageView3D::removeOverlay(GUI::ViewOverlay* overlay)
	{
		for (auto it = m_overlays.begin(); it != m_overlays.end(); ++it)
		{
			if (it->get() != overlay)
				continue;
			std::unique_ptr<GUI::ViewOverlay> released = std::move(*it);
			m_overlays.erase(it);
			repaintSoon();
			return released;
		}
		return nullptr;
	}

	void ImageView3D::resizeEvent(QResizeEvent* event)
	{
		// The fallback is in no layout, so it is sized by hand to keep covering the view.
		if (m_fallback)
			m_fallback->setGeometry(0, 0, width(), height());
		QOpenGLWidget::resizeEvent(event);
	}

	ManipulatorEvent ImageView3D::manipulatorEvent(const QMouseEvent& event)
	{
		ManipulatorEvent out;
		out.position = event.localPos();
		out.ray = rayAt(event.localPos());
		out.button = event.button();
		out.buttons = event.buttons();
		out.modifiers = event.modifiers();
		out.view = this;
		return out;
	}

	bool ImageView3D::stillInteractive(InteractiveObject* object) const
	{
		// Compares addresses without touching the object, so it can be asked about a pointer whose
		// object may already be gone.
		const auto objects = interactiveObjects();
		return std::find(objects.begin(), objects.end(), object) != objects.end();
	}

	double ImageView3D::millimetresPerPixel() const
	{
		// At 2000 mm and 600 pixels of height: 2 * 2000 * tan(15 degrees) / 600, about 1.79 mm per
		// pixel.
		return height() > 0 ? 2 * m_camera.distance * std::tan(radians(kFieldOfViewYDeg) / 2) / height() : 1.0;
	}

	void ImageView3D::mousePressEvent(QMouseEvent* event)
	{
		const ManipulatorEvent manipulator = manipulatorEvent(*event);
		const auto objects = interactiveObjects();
		for (auto it = objects.rbegin(); it != objects.rend(); ++it)
			if ((*it)->isVisible() && (*it)->mousePress(manipulator))
			{
				m_grabbed = *it;
				event->accept();
				requestUpdate();
				return;
			}
		const bool pan = event->button() == Qt::MiddleButton || (event->modifiers() & Qt::ShiftModifier);
		m_drag = pan ? Drag::Pan : Drag::Orbit;
		m_lastMouse = event->localPos();
		event->accept();
	}

	void ImageView3D::mouseMoveEvent(QMouseEvent* event)
	{
		if (m_grabbed)
		{
			// The object may have left the view since the press; the grab is then dropped instead
			// of calling it.
			if (stillInteractive(m_grabbed))
				m_grabbed->mouseMove(manipulatorEvent(*event));
			else
				m_grabbed = nullptr;
			requestUpdate();
			return;
		}
		// A drag whose release went elsewhere (outside the window) ends with the next plain move.
		if (m_drag != Drag::None && event->buttons() == Qt::NoButton)
			m_drag = Drag::None;
		if (m_drag == Drag::None)
		{
			if (event->buttons() != Qt::NoButton)
				return;
			const ManipulatorEvent hover = manipulatorEvent(*event);
			for (InteractiveObject* object : interactiveObjects())
				if (object->isVisible() && stillInteractive(object))
					object->mouseHover(hover);
			return;
		}
		const QPointF delta = event->localPos() - m_lastMouse;
		m_lastMouse = event->localPos();
		Camera camera = m_camera;
		if (m_drag == Drag::Pan)
		{
			// The scene follows the mouse: the centre moves against the drag in the view plane.
			const GL::ViewState state = viewState();
			const Eigen::Vector3d right = state.view.block<1, 3>(0, 0).transpose();
			const Eigen::Vector3d up = state.view.block<1, 3>(1, 0).transpose();
			const double scale = millimetresPerPixel();
			camera.centre += (-delta.x() * right + delta.y() * up) * scale;
		}
		else
		{
			// Dragging 100 pixels right takes azimuth 45 to -5; the remainder keeps it within one
			// turn. Dragging down raises the eye, and setCamera limits the elevation.
			camera.azimuthDeg = std::fmod(camera.azimuthDeg - delta.x() * kDegPerPixel, 360.0);
			camera.elevationDeg = camera.elevationDeg + delta.y() * kDegPerPixel;
		}
		// Set by moves, not by the press, so a plain click leaves later automatic framing on.
		m_navigated = true;
		setCamera(camera);
	}

	void ImageView3D::mouseReleaseEvent(QMouseEvent* event)
	{
		if (m_grabbed)
		{
			if (stillInteractive(m_grabbed))
				m_grabbed->mouseRelease(manipulatorEvent(*event));
			m_grabbed = nullptr;
			requestUpdate();
		}
		m_drag = Drag::None;
	}

	void ImageView3D::mouseDoubleClickEvent(QMouseEvent* event)
	{
		// The press of the second click already went to `mousePressEvent`; a manipulator that
		// took it keeps it, and empty space frames the scene.
		if (m_grabbed || event->button() != Qt::LeftButton)
		{
			mousePressEvent(event);
			return;
		}
		m_drag = Drag::None;
		m_navigated = true;
		frame();
		event->accept();
	}

	void ImageView3D::keyPressEvent(QKeyEvent* event)
	{
		// With Ctrl, Alt or Meta the key goes to the base class; Shift+F still frames.
		if (event->key() == Qt::Key_F && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
		{
			m_navigated = true;
			frame();
			event->accept();
			return;
		}
		QOpenGLWidget::keyPressEvent(event);
	}

	void ImageView3D::wheelEvent(QWheelEvent* event)
	{
		// One notch (120) brings the camera about a fifth closer, towards the point under the
		// cursor: the whole camera is scaled about the point of the centre's plane that the
		// cursor shows, which therefore stays under the cursor.
		const double factor = std::pow(0.998, event->angleDelta().y());
		const Eigen::ParametrizedLine<double, 3> ray = rayAt(event->position());
		const Eigen::Vector3d eye = eyeOf(m_camera);
		const Eigen::Vector3d forward = (m_camera.centre - eye).normalized();
		const double along = ray.direction().dot(forward);
		Camera camera = m_camera;
		if (along > 1e-9)
		{
			// The ray meets the plane through the centre after distance / along. With a factor of
			// 0.786 for one notch, a centre 100 mm from the pointed spot ends up 78.6 mm from it,
			// and the distance shrinks alike.
			const Eigen::Vector3d pointed = ray.pointAt(m_camera.distance / along);
			camera.centre = pointed + (m_camera.centre - pointed) * factor;
		}
		camera.distance *= factor;
		m_navigated = true;
		setCamera(camera);
		event->accept();
	}
}
