#pragma once
// The display's 3-D view: an OpenGL view of the scene over a backdrop and a floor grid.

#include <GL/GlView.h>
#include <GL/Interactive.h>
#include <GL/ViewState.h>

#include <QtWidgets/QOpenGLWidget>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Vantorel
{
	namespace GL
	{
		class SceneProgram;
	}
	namespace GUI
	{
		class ViewOverlay;
	}

	/// A 3-D view of the display. It draws its scene (`volumeView`), the GL objects of its
	/// interactive objects and a floor grid in the x-y plane (100 mm squares over 4 m × 4 m
	/// around the origin, part of the scene: it turns with the camera and hides what is below
	/// it) with OpenGL over a backdrop; the overlays it holds are painted with QPainter over the
	/// scene.
	///
	/// Camera: z is up; the camera looks at a centre from a distance, turned by an azimuth
	/// (about z, from +x towards +y) and an elevation (above the x-y plane), with a vertical
	/// field of view of 30 degrees. `reset` frames the visible objects from the initial
	/// direction, `frame` from the current one. On empty space: dragging with the left (or
	/// right) button orbits, with the middle button or with Shift held pans, the wheel zooms
	/// towards the point under the cursor, a double-click or the key F frames the scene.
	/// Interactive objects get the mouse first: the first (most recently added) whose
	/// `mousePress` takes the press gets the drag until release; moves with no button down and
	/// no drag reach every visible one as `mouseHover`.
	///
	/// Without an OpenGL context (Qt's offscreen platform without an X display) the view logs
	/// once "No OpenGL context: the 3-D view draws nothing", paints the backdrop and keeps its
	/// scene, camera and mouse handling.
	///
	/// Threads: `requestUpdate` from any thread (merged into one repaint on the GUI thread);
	/// the scene objects themselves may be changed from any thread (see `GlObject`); everything
	/// else on the GUI thread.
	class ImageView3D : public QOpenGLWidget, public InteractiveView
	{
		Q_OBJECT

	public:
		/// Where the camera is.
		struct Camera
		{
			/// The point looked at, world millimetres.
			Eigen::Vector3d centre = Eigen::Vector3d::Zero();
			/// From the centre to the eye, millimetres (positive).
			double distance = 2000.0;
			/// Degrees about z from +x towards +y, of the eye as seen from the centre.
			double azimuthDeg = 45.0;
			/// Degrees of the eye above the x-y plane through the centre, within -89 ... 89.
			double elevationDeg = 30.0;
		};

		explicit ImageView3D(QWidget* parent = nullptr);
		~ImageView3D() override;

		/// Frames the visible objects (or a 1 m space around the origin when nothing is visible)
		/// from the initial direction, and repaints.
		void reset();
		/// Frames the visible objects as `reset` does, looking from the current direction.
		void frame();
		/// Frames the visible objects unless the user has moved the camera since the view was
		/// made: a panel that adds objects keeps the user's camera.
		void frameUnlessNavigated();
		/// Whether the user has moved the camera (mouse, wheel or key).
		bool navigated() const { return m_navigated; }

		/// The scene: what controllers add their objects to.
		GlVolumeView* volumeView() { return &m_scene; }
		/// Whether the view draws with OpenGL (false in the fallback described above).
		bool hasOpenGL() const { return m_hasOpenGL; }

		Camera camera() const { return m_camera; }
		void setCamera(const Camera& camera);
		/// The matrices of the current camera for the widget's size.
		GL::ViewState viewState() const;

		void requestUpdate() override;
		std::optional<QPointF> projectToWidget(const Eigen::Vector3d& world) const override;
		Eigen::ParametrizedLine<double, 3> rayAt(const QPointF& widgetPoint) const override;

		/// Takes ownership of `overlay` and paints it over the scene from now on: over the
		/// overlays it already holds, or beneath them when `beneath` is true. Null is ignored.
		void addOverlay(std::unique_ptr<GUI::ViewOverlay> overlay, bool beneath);
		/// Stops painting `overlay` and gives it back to the caller; null when the view does not
		/// hold it.
		std::unique_ptr<GUI::ViewOverlay> removeOverlay(GUI::ViewOverlay* overlay);
		std::size_t overlayCount() const { return m_overlays.size(); }

		/// How many frames were painted (with or without OpenGL); for diagnostics and tests.
		std::uint64_t framesPainted() const { return m_frames.load(); }

	protected:
		void initializeGL() override;
		void paintGL() override;
		void resizeEvent(QResizeEvent* event) override;
		void mousePressEvent(QMouseEvent* event) override;
		void mouseMoveEvent(QMouseEvent* event) override;
		void mouseReleaseEvent(QMouseEvent* event) override;
		void wheelEvent(QWheelEvent* event) override;
		void mouseDoubleClickEvent(QMouseEvent* event) override;
		void keyPressEvent(QKeyEvent* event) override;

	private:
		class Fallback;

		void paintBackdrop(QPainter& painter);
		/// Everything painted over the scene.
		void paintOverlays(QPainter& painter);
		void releaseGl();
		/// Repaints soon, with or without OpenGL.
		void repaintSoon();
		ManipulatorEvent manipulatorEvent(const QMouseEvent& event);
		/// Frames the visible objects from the direction of `direction`.
		void frameFrom(const Camera& direction);
		/// Draws the floor grid; a drawing context is current.
		void drawGrid(const GL::ViewState& state);
		/// Millimetres of the plane through the centre that one pixel spans.
		double millimetresPerPixel() const;
		bool stillInteractive(InteractiveObject* object) const;

		GlVolumeView m_scene;
		Camera m_camera;
		bool m_hasOpenGL = false;
		Fallback* m_fallback = nullptr;
		std::unique_ptr<GL::SceneProgram> m_program;
		/// Releases the program when the context goes; cut when the view ends, so that the
		/// context's end inside the base class's destructor no longer calls into this class.
		QMetaObject::Connection m_contextEnd;
		std::atomic<bool> m_updateQueued{false};
		std::atomic<std::uint64_t> m_frames{0};
		InteractiveObject* m_grabbed = nullptr;
		/// What a drag on empty space does.
		enum class Drag
		{
			None,
			Orbit,
			Pan
		};
		Drag m_drag = Drag::None;
		bool m_navigated = false;
		/// The grid's vertex buffer, in the view's context; 0 before the first draw.
		unsigned int m_gridBuffer = 0;
		std::vector<float> m_gridVertices;
		QPointF m_lastMouse;
		/// In painting order; the view deletes the ones it still holds when it ends.
		std::vector<std::unique_ptr<GUI::ViewOverlay>> m_overlays;
	};
}
