// The panel of the Franka manager, drawn offscreen, against the loopback fake of the robot's web
// interface: its buttons, the polls that keep them in line with the robot (and what each poll
// costs at the robot), the buttons' actions, "Create Stream", and its end while a poll waits.

#include "Franka/FrankaManagerAlgorithm.h"
#include "Franka/FrankaManagerController.h"

#include "Constants.h"
#include "HostGui/GuiTestSupport.h"
#include "HostGui/TestAlgorithms.h"
#include "Plugin/CreateRobotStreamAlgorithm.h"
#include "Plugin/RobotTypesForTests.h"
#include "Plugin/RoboticsAlgorithmFactory.h"
#include "RobotStateStream.h"

#include <Core/Properties.h>
#include <Gui/PropertiesWidget.h>
#include <Lib/AlgorithmFactory.h>
#include <Lib/FactoryRegistry.h>
#include <Support/CapturingLogSink.h>
#include <Support/ClosedLoopbackPort.h>
#include <Support/FakeFrankaWebInterface.h>

#include <QtTest/QTest>
#include <QtWidgets/QLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

using namespace Vantorel;
using namespace Vantorel::Robotics;
using Vantorel::Testing::CapturingLogSink;
using Vantorel::Testing::ClosedLoopbackPort;
using Vantorel::Testing::FakeFrankaWebInterface;
using Vantorel::Testing::processEventsUntil;
using Vantorel::Testing::RecordingApplication;
using namespace std::chrono_literals;

namespace
{
	const char* const kUser = "admin";
	const char* const kPassword = "secret";
	const std::vector<std::string> kButtons{"Connect", "Unlock", "Activate FCI", "Home Gripper", "Shutdown", "Create Stream"};

	/// Every button update that reached the panel, with the number of requests the fake had
	/// received by then.
	class UpdateRecorder
	{
	public:
		struct Update
		{
			bool connected;
			bool locked;
			bool fciActive;
			std::size_t requestsSoFar;
		};

		UpdateRecorder(FrankaManagerController& panel, const FakeFrankaWebInterface& fake)
		{
			QObject::connect(&panel, &FrankaManagerController::buttonsUpdated, &panel,
				[this, &fake](bool connected, bool locked, bool fciActive) { m_updates.push_back({connected, locked, fciActive, fake.requests().size()}); });
		}

		std::size_t count() const { return m_updates.size(); }
		const Update& last() const { return m_updates.back(); }

		/// Lets `more` further updates arrive; false when they did not within the deadline.
		bool waitForMore(std::size_t more)
		{
			const std::size_t target = m_updates.size() + more;
			return processEventsUntil([&] { return m_updates.size() >= target; });
		}

		/// The requests of one poll: those the fake received between the next two updates.
		std::size_t requestsOfOnePoll()
		{
			if (!waitForMore(2))
				return static_cast<std::size_t>(-1);
			return m_updates.back().requestsSoFar - m_updates[m_updates.size() - 2].requestsSoFar;
		}

	private:
		std::vector<Update> m_updates;
	};

	class FrankaManagerControllerTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			fake.addAccount(kUser, kPassword);
			algorithm.robotIp = fake.address();
			algorithm.certificateFile = fake.caFile();
			algorithm.username = kUser;
			algorithm.password = kPassword;
		}

		/// The panel as the host opens it.
		std::unique_ptr<FrankaManagerController> openPanel()
		{
			auto panel = std::make_unique<FrankaManagerController>(&algorithm);
			panel->setApplication(&application);
			panel->init();
			return panel;
		}

		static void click(FrankaManagerController& panel, const std::string& label)
		{
			QPushButton* button = panel.button(label);
			ASSERT_NE(button, nullptr) << label;
			ASSERT_TRUE(button->isEnabled()) << label;
			QTest::mouseClick(button, Qt::LeftButton);
		}

		static bool checked(const FrankaManagerController& panel, const std::string& label) { return panel.button(label)->isChecked(); }
		static bool enabled(const FrankaManagerController& panel, const std::string& label) { return panel.button(label)->isEnabled(); }

		// The fake first: the algorithm ends its session there when it goes.
		FakeFrankaWebInterface fake;
		FrankaManagerAlgorithm algorithm;
		RecordingApplication application;
	};
}

TEST_F(FrankaManagerControllerTest, SixButtonsBelowTheParametersInsteadOfTheComputeButton)
{
	auto panel = std::make_unique<FrankaManagerController>(&algorithm);
	panel->updateButtons(true, false, true);
	EXPECT_EQ(panel->button("Connect"), nullptr) << "an update before the buttons exist changes nothing";

	UpdateRecorder updates(*panel, fake);
	panel->init();
	EXPECT_TRUE(panel->computeButton()->isHidden());

	std::vector<std::string> labels;
	QLayout* layout = panel->mainLayout();
	for (int i = 0; i < layout->count(); ++i)
		if (auto* button = qobject_cast<QPushButton*>(layout->itemAt(i)->widget()); button && button != panel->computeButton())
			labels.push_back(button->text().toStdString());
	EXPECT_EQ(labels, kButtons);
	for (const std::string& label : kButtons)
	{
		ASSERT_NE(panel->button(label), nullptr) << label;
		const bool checkable = label == "Connect" || label == "Unlock" || label == "Activate FCI";
		EXPECT_EQ(panel->button(label)->isCheckable(), checkable) << label;
		EXPECT_FALSE(panel->button(label)->isChecked()) << label;
	}
	EXPECT_FALSE(enabled(*panel, "Home Gripper") || enabled(*panel, "Shutdown") || enabled(*panel, "Create Stream"))
		<< "nothing that needs a connection is offered before the first poll";

	// The password is typed into a masked field; the certificate has its label.
	auto* password = qobject_cast<QLineEdit*>(panel->propertiesWidget()->editor("password"));
	ASSERT_NE(password, nullptr);
	EXPECT_EQ(password->echoMode(), QLineEdit::Password);
	EXPECT_TRUE(password->text().isEmpty()) << "the panel never shows the password";
	EXPECT_EQ(panel->propertiesWidget()->label("certificateFile"), "Robot certificate");

	// Without a client a poll costs nothing.
	EXPECT_EQ(updates.requestsOfOnePoll(), 0u);
	EXPECT_FALSE(updates.last().connected);
}

TEST_F(FrankaManagerControllerTest, PollsFollowTheRobotAndCostNoneOneOrThreeRequests)
{
	auto panel = openPanel();
	UpdateRecorder updates(*panel, fake);
	EXPECT_EQ(updates.requestsOfOnePoll(), 0u) << "without a client";

	// A forced request that waits for the user at the robot: logged in without control.
	algorithm.forceRequestingControl = true;
	fake.grantTokenElsewhere();
	click(*panel, "Connect");
	EXPECT_TRUE(fake.isLoggedIn());
	ASSERT_TRUE(processEventsUntil([&] { return updates.waitForMore(1) && !checked(*panel, "Connect"); }))
		<< "the next poll sets the failed connect back";
	EXPECT_EQ(updates.requestsOfOnePoll(), 1u) << "logged in without control";
	EXPECT_FALSE(enabled(*panel, "Home Gripper"));

	// The user confirms at the robot; a later poll checks "Connect" without an action of its own.
	fake.confirmForcedRequest();
	fake.clearRequests();
	ASSERT_TRUE(processEventsUntil([&] { return checked(*panel, "Connect"); }));
	const std::size_t firstConnected = updates.count();
	EXPECT_EQ(updates.requestsOfOnePoll(), 3u) << "connected";
	for (const auto& request : fake.requests())
		EXPECT_EQ(request.method, "GET") << request.target;
	EXPECT_TRUE(fake.isLoggedIn());
	EXPECT_GT(updates.count(), firstConnected);
	EXPECT_TRUE(enabled(*panel, "Home Gripper"));
	EXPECT_TRUE(enabled(*panel, "Shutdown"));
	EXPECT_FALSE(enabled(*panel, "Create Stream"));
	EXPECT_FALSE(checked(*panel, "Unlock")) << "the brakes are closed";
}

TEST_F(FrankaManagerControllerTest, ButtonsActOnTheRobotAndThePollsShowTheResult)
{
	auto panel = openPanel();
	UpdateRecorder updates(*panel, fake);

	click(*panel, "Connect");
	EXPECT_TRUE(algorithm.isConnected());
	ASSERT_TRUE(processEventsUntil([&] { return enabled(*panel, "Home Gripper") && enabled(*panel, "Shutdown"); }));
	EXPECT_TRUE(checked(*panel, "Connect"));

	click(*panel, "Unlock");
	EXPECT_EQ(fake.brakesOpen(), (std::array<bool, 7>{true, true, true, true, true, true, true}));
	// A poll already on its way when the button was clicked may still report the brakes shut.
	ASSERT_TRUE(processEventsUntil([&] { return updates.count() > 0 && !updates.last().locked; }));
	EXPECT_TRUE(checked(*panel, "Unlock"));

	click(*panel, "Activate FCI");
	EXPECT_TRUE(fake.fciActive());
	ASSERT_TRUE(processEventsUntil([&] { return enabled(*panel, "Create Stream"); }));
	EXPECT_TRUE(checked(*panel, "Activate FCI"));

	click(*panel, "Home Gripper");
	EXPECT_EQ(fake.gripperHomings(), 1);

	click(*panel, "Activate FCI");
	EXPECT_FALSE(fake.fciActive());
	ASSERT_TRUE(processEventsUntil([&] { return !enabled(*panel, "Create Stream"); }));

	click(*panel, "Unlock");
	EXPECT_EQ(fake.brakesOpen(), (std::array<bool, 7>{}));

	click(*panel, "Connect");
	EXPECT_FALSE(fake.isLoggedIn());
	EXPECT_FALSE(fake.activeTokenId()) << "the token was given back";
	ASSERT_TRUE(processEventsUntil([&] { return !enabled(*panel, "Home Gripper") && !enabled(*panel, "Shutdown"); }));
	EXPECT_FALSE(checked(*panel, "Connect"));
	EXPECT_FALSE(checked(*panel, "Unlock"));
}

TEST_F(FrankaManagerControllerTest, AConnectWhereNothingListensComesBackUncheckedAndAFixedAddressConnects)
{
	const ClosedLoopbackPort closed;
	algorithm.robotIp = closed.address();
	auto panel = openPanel();
	UpdateRecorder updates(*panel, fake);
	CapturingLogSink log;

	click(*panel, "Connect");
	// Nothing answered: the line says so with the transport's reason, not a guess at the cause.
	EXPECT_EQ(log.countContaining("Login failed; no answer from the robot's web interface at " + closed.address() + ": "), 1);
	ASSERT_TRUE(processEventsUntil([&] { return updates.waitForMore(1) && !checked(*panel, "Connect"); }));

	// The user corrects the address in the panel and connects again.
	auto* address = qobject_cast<QLineEdit*>(panel->propertiesWidget()->editor("robotIp"));
	ASSERT_NE(address, nullptr);
	address->setText(QString::fromStdString(fake.address()));
	QTest::keyClick(address, Qt::Key_Return);
	EXPECT_EQ(algorithm.robotIp.value(), fake.address());
	click(*panel, "Connect");
	EXPECT_TRUE(fake.isLoggedIn());
	ASSERT_TRUE(processEventsUntil([&] { return updates.waitForMore(1) && updates.last().connected && checked(*panel, "Connect"); }));
}

TEST_F(FrankaManagerControllerTest, CreateStreamOpensCreateRobotStreamForAPandaControlStreamAtTheManagedAddress)
{
	Testing::RobotTypes::registerFranka();
	ASSERT_TRUE(algorithm.connect());
	ASSERT_TRUE(algorithm.activateFci());
	auto panel = openPanel();
	ASSERT_TRUE(processEventsUntil([&] { return enabled(*panel, "Create Stream"); }));

	// Another class under the identifier: nothing opens.
	{
		class OtherAlgorithm : public Algorithm
		{
		public:
			static bool createCompatible(const DataList&, Algorithm** slot)
			{
				if (slot)
					*slot = new OtherAlgorithm();
				return true;
			}
			void compute() override {}
		};
		auto factory = std::make_unique<AlgorithmFactory>("Robotics");
		factory->registerAlgorithm<OtherAlgorithm>("CreateRobotStream", "Robotics;Create Robot Stream");
		FactoryRegistry::get().addAlgorithmFactory(std::move(factory), this);
		click(*panel, "Create Stream");
		EXPECT_TRUE(application.added.empty());
		FactoryRegistry::get().removeFactoriesOf(this);
	}

	FactoryRegistry::get().addAlgorithmFactory(std::make_unique<RoboticsAlgorithmFactory>(), this);
	click(*panel, "Create Stream");
	FactoryRegistry::get().removeFactoriesOf(this);
	ASSERT_EQ(application.added.size(), 1u);
	auto* create = dynamic_cast<CreateRobotStreamAlgorithm*>(application.added.front().get());
	ASSERT_NE(create, nullptr);
	EXPECT_EQ(create->factoryInfo().id, "Robotics.CreateRobotStream");
	EXPECT_EQ(create->streamType.value(), RobotStreamType::Control);
	EXPECT_EQ(create->robotType.value(), ROBOT_NAME_FRANKA_PANDA);
	EXPECT_EQ(create->streamProperties().name(), "Stream Properties");
	std::string ip;
	ASSERT_TRUE(create->streamProperties().param("ip", ip));
	EXPECT_EQ(ip, fake.address());
	EXPECT_EQ(create->streamProperties().paramAttribute("ip", "label"), "Robot IP address");
}

TEST_F(FrankaManagerControllerTest, DestroyingThePanelWaitsForThePollThatWaitsForTheRobot)
{
	ASSERT_TRUE(algorithm.connect());
	auto panel = openPanel();
	UpdateRecorder updates(*panel, fake);
	ASSERT_TRUE(updates.waitForMore(1));

	// Every poll from now on waits a second for its first answer, which is then a failure.
	CapturingLogSink log;
	fake.script("GET", "/admin/api/control-token", {500, "{}", 1000ms, false}, 3);
	fake.clearRequests();
	const std::string failure = "Could not get ID of active control token";
	ASSERT_TRUE(processEventsUntil([&] { return !fake.requests().empty(); }));
	// A poll cleared away above may have failed already; the one waiting now cannot have.
	const int failedBefore = log.count(failure);
	panel.reset();
	// The waiting poll's client reported the failed answer before the panel was gone.
	EXPECT_EQ(log.count(failure), failedBefore + 1);
	EXPECT_EQ(fake.requests().size(), 1u) << "no poll after the panel ended";
}
