/*
 * Checks overlay drawings at two levels: geometry alone, through size hints and placement in a
 * plain rectangle, and painted pixels, through a picture grabbed from a view. Ownership passes by
 * unique_ptr from the drawing into an InteractiveOverlay and from there into the view, so a test
 * that needs the object later takes a raw pointer before the move. That pointer is valid only
 * while the view, or the caller who got the overlay back, still holds the object. Solid colours
 * make it possible to tell from one pixel which overlay lies on top.
 */
#include "HostGui/GuiTestSupport.h"

#include <Gui/DisplayWidget.h>
#include <Gui/ViewOverlay.h>

#include <QtGui/QFontMetrics>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

using namespace Vantorel;

namespace
{
	/// A drawing that fills its area with one colour and says when it ends.
	class SolidOverlay : public GlOverlay
	{
	public:
		SolidOverlay(QColor colour, bool* destroyed) : m_colour(colour), m_destroyed(destroyed) {}
		~SolidOverlay() override
		{
			// The flag is optional: a null pointer means that nobody watches this drawing's end. A
			// flag that is given must outlive the drawing.
			if (m_destroyed)
				*m_destroyed = true;
		}
		// The corner rectangles expected further down are worked out from this fixed size.
		QSize sizeHint() const override { return QSize(40, 30); }
		void paint(QPainter& painter, const QRect& area) const override { painter.fillRect(area, m_colour); }

	private:
		QColor m_colour;
		bool* m_destroyed;
	};

	// Shows both the outer overlay and the drawing inside it, because placement() is empty while
	// either is hidden.
	std::unique_ptr<InteractiveOverlay> visibleOverlay(std::unique_ptr<GlOverlay> inner, int anchor)
	{
		auto overlay = std::make_unique<InteractiveOverlay>(std::move(inner), anchor);
		overlay->setVisible(true);
		overlay->setMargin(5, 5);
		overlay->overlay()->setVisible(true);
		return overlay;
	}

	QImage pictureOf(ImageView3D& view)
	{
		// grab() renders the widget afresh on request, so the view need not be shown, and each
		// call reflects the overlays held at that moment.
		return view.grab().toImage();
	}
}

TEST(ScalarBarOverlay, BarsStartUnsetAndTakeOnlyWhatIsGiven)
{
	GlScalarBarOverlay bars;
	bars.setNumBars(2);
	ASSERT_EQ(bars.numBars(), 2u);
	EXPECT_FALSE(bars.bar(0).isSet);
	EXPECT_FALSE(bars.bar(1).isSet);

	// Only index 1 is written, so bar 0 still being unset shows that the bars do not share their
	// state.
	bars.setBarValue(1, "Pressure (bar)", 3.5, {1.0, 6.0}, true);
	EXPECT_FALSE(bars.bar(0).isSet);
	EXPECT_TRUE(bars.bar(1).isSet);
	EXPECT_EQ(bars.bar(1).label, "Pressure (bar)");
	EXPECT_DOUBLE_EQ(bars.bar(1).value, 3.5);
	EXPECT_DOUBLE_EQ(bars.bar(1).lower, 1.0);
	EXPECT_DOUBLE_EQ(bars.bar(1).upper, 6.0);

	// A short range keeps the previous one; a bar that does not exist is ignored.
	bars.setBarValue(1, "Pressure (bar)", 4.0, {2.0}, false);
	EXPECT_DOUBLE_EQ(bars.bar(1).lower, 1.0);
	EXPECT_DOUBLE_EQ(bars.bar(1).upper, 6.0);
	bars.setBarValue(2, "none", 1.0, {0.0, 1.0}, true);
	EXPECT_EQ(bars.numBars(), 2u);
}

TEST(ScalarBarOverlay, WidensSoThatNoLabelIsCutOff)
{
	GlScalarBarOverlay bars;
	bars.setNumBars(1);
	// Taken before a value is set, this is the usual width that the later checks compare with.
	const int narrow = bars.sizeHint().width();

	const std::string label = "Tool analog input 0 (current, milliamperes, measured at the flange connector)";
	bars.setBarValue(0, label, 12.0, {4.0, 20.0}, true);
	const QFontMetrics metrics{QFont()};
	// The caption is the label, a colon and the value with two decimals, so 12.0 adds ": 12.00" to
	// the measured text.
	const int captionWidth = metrics.horizontalAdvance(QString::fromStdString(label + ": 12.00"));
	EXPECT_GT(captionWidth, narrow) << "the label must be longer than a bar for this test";
	EXPECT_GE(bars.sizeHint().width(), captionWidth);

	// Going back to a short label must shrink the width again: it follows the current caption and
	// not the longest one seen so far.
	bars.setBarValue(0, "I", 12.0, {4.0, 20.0}, false);
	EXPECT_EQ(bars.sizeHint().width(), narrow) << "short labels keep the usual width";
}

TEST(InteractiveOverlay, SitsAtItsCornerWithinTheMarginAndOnlyWhenBothAreVisible)
{
	const QRect view(0, 0, 200, 100);
	struct Case
	{
		int anchor;
		QRect expected;
	};
	// With a 40 x 30 drawing and a margin of 5 in a 200 x 100 view, the right-hand corners start
	// at x = 200 - 5 - 40 = 155 and the lower ones at y = 100 - 5 - 30 = 65.
	for (const Case& c : {Case{InteractiveOverlay::TopLeft, QRect(5, 5, 40, 30)}, Case{InteractiveOverlay::TopRight, QRect(155, 5, 40, 30)},
			 Case{InteractiveOverlay::BottomLeft, QRect(5, 65, 40, 30)}, Case{InteractiveOverlay::BottomRight, QRect(155, 65, 40, 30)}})
	{
		auto overlay = visibleOverlay(std::make_unique<SolidOverlay>(Qt::red, nullptr), c.anchor);
		EXPECT_EQ(overlay->placement(view), c.expected) << "anchor " << c.anchor;
		overlay->overlay()->setVisible(false);
		EXPECT_TRUE(overlay->placement(view).isEmpty()) << "anchor " << c.anchor;
		// The drawing is shown again first, so that the next empty placement can only come from
		// the hidden outer overlay.
		overlay->overlay()->setVisible(true);
		overlay->setVisible(false);
		EXPECT_TRUE(overlay->placement(view).isEmpty()) << "anchor " << c.anchor;
	}
}

TEST(ImageView3D, PaintsTheOverlaysItHoldsAndGivesThemBack)
{
	ImageView3D view;
	view.resize(320, 240);
	bool destroyed = false;
	auto owned = visibleOverlay(std::make_unique<SolidOverlay>(QColor(0, 255, 0), &destroyed), InteractiveOverlay::TopLeft);
	GUI::ViewOverlay* overlay = owned.get();

	// The pixel (20, 20) lies inside the top-left rectangle, which starts at (5, 5). It must not
	// be green beforehand, or the check after adding would prove nothing.
	EXPECT_NE(pictureOf(view).pixelColor(20, 20), QColor(0, 255, 0));
	view.addOverlay(std::move(owned), false);
	EXPECT_EQ(view.overlayCount(), 1u);
	EXPECT_EQ(pictureOf(view).pixelColor(20, 20), QColor(0, 255, 0));

	// An overlay added beneath is covered by the one already held.
	view.addOverlay(visibleOverlay(std::make_unique<SolidOverlay>(QColor(0, 0, 255), nullptr), InteractiveOverlay::TopLeft), true);
	EXPECT_EQ(pictureOf(view).pixelColor(20, 20), QColor(0, 255, 0));

	// An overlay that the view does not hold is answered with null, and the count checked below
	// shows that nothing was taken out for it.
	InteractiveOverlay stranger(nullptr, 0);
	EXPECT_EQ(view.removeOverlay(&stranger), nullptr);
	std::unique_ptr<GUI::ViewOverlay> back = view.removeOverlay(overlay);
	EXPECT_EQ(back.get(), overlay);
	EXPECT_EQ(view.overlayCount(), 1u);
	EXPECT_FALSE(destroyed);
	// With the green overlay gone, the blue one beneath it shows at the same pixel.
	EXPECT_EQ(pictureOf(view).pixelColor(20, 20), QColor(0, 0, 255));

	// The view deletes what it still holds; what it gave back lives on with the caller.
	auto held = std::make_unique<ImageView3D>();
	held->addOverlay(std::move(back), false);
	held.reset();
	EXPECT_TRUE(destroyed);
}

TEST(ImageView3D, ScalarBarsAreDrawnWithTheirFillOnlyOnceSet)
{
	ImageView3D view;
	view.resize(320, 240);
	auto bars = std::make_unique<GlScalarBarOverlay>();
	bars->setDrawBackground(false);
	bars->setNumBars(1);
	GlScalarBarOverlay* barsRef = bars.get();
	auto owned = visibleOverlay(std::move(bars), InteractiveOverlay::TopLeft);
	// The area is worked out while the overlay is still owned here; the next line moves it into
	// the view.
	const QRect area = owned->placement(view.rect());
	view.addOverlay(std::move(owned), false);

	// Grabs a new picture on each call and counts the pixels of exactly the fill colour inside the
	// bar's area.
	const auto fillPixels = [&] {
		const QImage picture = pictureOf(view).copy(area);
		int count = 0;
		for (int y = 0; y < picture.height(); ++y)
			for (int x = 0; x < picture.width(); ++x)
				count += picture.pixelColor(x, y) == QColor(240, 150, 30) ? 1 : 0;
		return count;
	};
	EXPECT_EQ(fillPixels(), 0);
	barsRef->setBarValue(0, "Level", 5.0, {0.0, 10.0}, true);
	const int half = fillPixels();
	barsRef->setBarValue(0, "Level", 10.0, {0.0, 10.0}, true);
	const int full = fillPixels();
	EXPECT_GT(half, 0);
	// 5 of 0 to 10 fills half the bar and 10 fills it all, so the pixel counts should differ by a
	// factor of 2; the tolerance leaves room for rounding to whole pixels.
	EXPECT_NEAR(static_cast<double>(full) / half, 2.0, 0.1);
	// Beyond the range the bar is full and no more.
	barsRef->setBarValue(0, "Level", 25.0, {0.0, 10.0}, true);
	EXPECT_EQ(fillPixels(), full);
}
