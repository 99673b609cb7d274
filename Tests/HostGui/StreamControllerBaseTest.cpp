// The host's stream panel on a stream-creating IO algorithm: create, state, parameters and
// Start/Stop, with and without configure-on-change.

#include "HostGui/GuiTestSupport.h"
#include "HostGui/TestAlgorithms.h"

#include <Core/Parameter.h>
#include <Gui/PropertiesWidget.h>
#include <Gui/StreamControllerBase.h>
#include <Lib/CreateStreamAlgorithm.h>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

using namespace Vantorel;
using Testing::RecordingApplication;

namespace
{
	/// A stream with one parameter that does no work of its own.
	class RateStream : public Stream
	{
	public:
		explicit RateStream(const std::string& name) : Stream(name) {}
		// Closing here, not in the base destructor, lets a virtual call still reach this class's
		// closeImpl(); once this destructor has finished, the overrides are out of reach.
		~RateStream() override { close(); }
		ThreadingMode threadingMode() const override { return ThreadingMode::Passive; }

		// Starts at 1.0, so an edit to 2.5 that has not been applied yet can be told from one that
		// has.
		Parameter<double> rate{"rate", 1.0, this};

	protected:
		bool openImpl() override { return true; }
		bool closeImpl() override { return true; }
		bool startImpl() override { return true; }
		bool stopImpl() override { return true; }
		std::optional<WorkContinuation> doWork() override { return std::nullopt; }
	};
}

namespace Vantorel
{
	// Must be declared before anything instantiates the template for RateStream, hence its place
	// ahead of the test.
	template <>
	struct CreatedStreamName<RateStream>
	{
		static std::string get() { return "Rate Stream"; }
	};
}

TEST(StreamControllerBaseTest, CreatesTheStreamShowsItsStateAndAppliesEditsAsTheFlagSays)
{
	// Both passes run the same clicks on fresh objects; only the moment when the edit reaches the
	// stream differs.
	for (const bool configureOnChanged : {true, false})
	{
		RecordingApplication application;
		CreateStreamIoAlgorithm<RateStream, true, false> algorithm;
		StreamControllerBase panel(&algorithm, configureOnChanged);
		panel.setApplication(&application);
		panel.init();
		EXPECT_EQ(panel.stateLabel()->text(), "No stream");
		EXPECT_FALSE(panel.startButton()->isEnabled());

		QTest::mouseClick(panel.createButton(), Qt::LeftButton);
		// Null both when there is no stream and when it has another type, so the assertion guards
		// each later use of the pointer.
		auto* stream = dynamic_cast<RateStream*>(panel.stream());
		ASSERT_NE(stream, nullptr);
		EXPECT_EQ(application.model.size(), 1u) << "the stream went to the application's model";
		EXPECT_EQ(panel.stateLabel()->text(), "Open");
		EXPECT_TRUE(panel.startButton()->isEnabled());
		EXPECT_FALSE(panel.stopButton()->isEnabled());

		auto* line = qobject_cast<QLineEdit*>(panel.propertiesWidget()->editor("rate"));
		ASSERT_NE(line, nullptr) << "the stream's own parameters";
		line->setText("2.5");
		// setText() alone does not count as finished editing in Qt; the Return key commits the
		// text.
		QTest::keyClick(line, Qt::Key_Return);
		// With the flag, rate is 2.5 at once; without it, rate stays 1.0 until Start is clicked.
		EXPECT_EQ(stream->rate.value(), configureOnChanged ? 2.5 : 1.0) << configureOnChanged;

		QTest::mouseClick(panel.startButton(), Qt::LeftButton);
		EXPECT_EQ(stream->rate.value(), 2.5) << "applied at Start at the latest";
		EXPECT_EQ(panel.stateLabel()->text(), "Running");
		EXPECT_TRUE(panel.stopButton()->isEnabled());
		QTest::mouseClick(panel.stopButton(), Qt::LeftButton);
		EXPECT_EQ(panel.stateLabel()->text(), "Open");
		// Empties the model while panel and algorithm still exist; at the end of the scope they
		// would go before it, in reverse order of declaration.
		application.model.clear();
	}
}
