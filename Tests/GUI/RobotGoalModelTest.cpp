// The goal model without its form: which inverse-kinematics answer becomes the goal when
// answers and direct goals cross, a solver thread answering while the GUI thread reads, and
// the displacement arithmetic against its closed form.

#include "GUI/RobotGoalModel.h"

#include "Errors.h"
#include "GUI/GoalPanelTestSupport.h"
#include "RobotInstance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace Vantorel;
using namespace Vantorel::Robotics;
using Answer = RobotGoalModel::Answer;

namespace
{
	const double kPi = 3.14159265358979323846;

	/// Seven Panda joints, all offset by `value` from a fixed pose, so that any vector read back
	/// tells which goal it came from and whether it was read whole.
	Eigen::VectorXd joints(double value)
	{
		Eigen::VectorXd q(7);
		q << 0.1, -0.4, 0.2, -2.0, 0.1, 1.8, 0.8;
		return q + Eigen::VectorXd::Constant(7, value);
	}

	std::unique_ptr<RobotState> stateAt(const std::shared_ptr<RobotInstance>& instance, double value)
	{
		JointState state;
		state.position.measured = joints(value);
		return std::make_unique<RobotState>(instance, state);
	}

	Vantorel::Utils::Expected<Eigen::VectorXd, ErrorFrontEnd> solved(double value) { return joints(value); }

	Vantorel::Utils::Expected<Eigen::VectorXd, ErrorFrontEnd> refused(const std::string& why)
	{
		return makeError(SimpleErrorMessage(why, __FILE__, __LINE__));
	}

	/// One step of a crossing: a request (named by `id`), a direct goal, or the answer to
	/// request `id`, solved or refused, with what must become of it.
	struct Step
	{
		enum Kind
		{
			Request,
			Direct,
			Solve,
			Refuse
		} kind;
		int id;
		Answer expected = Answer::Taken;
	};

	struct Crossing
	{
		std::string name;
		std::vector<Step> steps;
		/// The `id` whose joints are the goal at the end (0: the goal the model started with).
		int finalGoal;
		bool refusalSaid;
	};

	class RobotGoalModelTest : public ::testing::Test
	{
	protected:
		std::shared_ptr<RobotInstance> instance = std::make_shared<RobotInstance>(Testing::pandaModel());
	};
}

TEST_F(RobotGoalModelTest, AnAnswerIsTakenOnlyWhenNoNewerGoalWasSettledSinceItsRequest)
{
	const std::vector<Crossing> crossings = {
		{"answers in request order are each taken (the ghost follows a drag)",
			{{Step::Request, 1}, {Step::Request, 2}, {Step::Solve, 1, Answer::Taken}, {Step::Solve, 2, Answer::Taken}}, 2, false},
		{"an answer that comes after a newer answer is dropped",
			{{Step::Request, 1}, {Step::Request, 2}, {Step::Solve, 2, Answer::Taken}, {Step::Solve, 1, Answer::Stale}}, 2, false},
		{"a joint goal chosen while the solver works stays the goal",
			{{Step::Request, 1}, {Step::Direct, 3}, {Step::Solve, 1, Answer::Stale}}, 3, false},
		{"a refusal of a goal given up meanwhile is not said",
			{{Step::Request, 1}, {Step::Direct, 3}, {Step::Refuse, 1, Answer::Stale}}, 3, false},
		{"a refusal keeps the goal that stands and is said",
			{{Step::Request, 1}, {Step::Refuse, 1, Answer::Refused}}, 0, true},
		{"the next answer taken clears the refusal",
			{{Step::Request, 1}, {Step::Request, 2}, {Step::Refuse, 1, Answer::Refused}, {Step::Solve, 2, Answer::Taken}}, 2, false},
		{"an answer older than a refusal is dropped and the refusal stays",
			{{Step::Request, 1}, {Step::Request, 2}, {Step::Refuse, 2, Answer::Refused}, {Step::Solve, 1, Answer::Stale}}, 0, true},
		{"a request made after a joint goal is answered",
			{{Step::Direct, 3}, {Step::Request, 1}, {Step::Solve, 1, Answer::Taken}}, 1, false},
	};
	for (const Crossing& crossing : crossings)
	{
		SCOPED_TRACE(crossing.name);
		RobotGoalModel model(nullptr, instance);
		model.setGoal(stateAt(instance, 0.0));
		std::map<int, std::uint64_t> tickets;
		for (const Step& step : crossing.steps)
		{
			switch (step.kind)
			{
				case Step::Request:
					tickets[step.id] = model.requestIk().ticket;
					break;
				case Step::Direct:
					model.setGoal(stateAt(instance, 0.01 * step.id));
					break;
				case Step::Solve:
					EXPECT_EQ(model.answerIk(tickets.at(step.id), solved(0.01 * step.id)), step.expected) << "answer " << step.id;
					break;
				case Step::Refuse:
					EXPECT_EQ(model.answerIk(tickets.at(step.id), refused("out of reach")), step.expected) << "refusal " << step.id;
					break;
			}
		}
		EXPECT_EQ(model.goalJointPos(), joints(0.01 * crossing.finalGoal));
		EXPECT_EQ(model.refusal().value_or("(none)"), crossing.refusalSaid ? "out of reach" : "(none)");
	}
}

TEST_F(RobotGoalModelTest, ARequestIsSeededWithTheGoalItFollowsAndWithoutAGoalWithNothing)
{
	RobotGoalModel model(nullptr, instance);
	EXPECT_EQ(model.requestIk().seed.size(), 0) << "no goal: the solver starts where it starts unseeded";
	model.setGoal(stateAt(instance, 0.0));
	const RobotGoalModel::IkRequest first = model.requestIk();
	EXPECT_EQ(first.seed, joints(0.0));
	ASSERT_EQ(model.answerIk(first.ticket, solved(0.05)), Answer::Taken);
	EXPECT_EQ(model.requestIk().seed, joints(0.05)) << "successive requests start from the previous solution";
}

TEST_F(RobotGoalModelTest, ASolverThreadAnsweringWhileTheGuiThreadReadsAndSetsAGoal)
{
	RobotGoalModel model(nullptr, instance);
	model.setGoal(stateAt(instance, 0.0));
	constexpr int kAnswers = 400;
	std::vector<std::uint64_t> tickets;
	for (int k = 1; k <= kAnswers; ++k)
		tickets.push_back(model.requestIk().ticket);

	std::atomic<int> taken{0};
	std::atomic<int> stale{0};
	std::atomic<int> answered{0};
	std::thread solver([&] {
		for (int k = 1; k <= kAnswers; ++k)
		{
			(model.answerIk(tickets[k - 1], solved(0.001 * k)) == Answer::Taken ? taken : stale)++;
			answered.store(k);
		}
	});

	// The GUI thread reads whole goals only, and halfway chooses a joint goal of its own.
	const Eigen::VectorXd origin = joints(0.0);
	bool directSet = false;
	bool whole = true;
	for (int reads = 0; whole && (answered.load() < kAnswers || !directSet); ++reads)
	{
		const Eigen::VectorXd q = model.goalJointPos();
		const Eigen::VectorXd offset = q.size() == 7 ? Eigen::VectorXd(q - origin) : Eigen::VectorXd::Ones(2);
		const std::optional<RobotState> state = model.lastSrcState(RobotGoalModel::Source::GoalState);
		whole = q.size() == 7 && offset.isApproxToConstant(offset(0), 1e-12) && state && state->jointState().position.measured.size() == 7;
		EXPECT_TRUE(whole) << "a goal read half written: " << q.transpose();
		if (!directSet && (answered.load() >= kAnswers / 2 || reads > 100000))
		{
			model.setGoal(stateAt(instance, -0.2));
			directSet = true;
		}
	}
	solver.join();

	EXPECT_EQ(taken + stale, kAnswers);
	EXPECT_EQ(model.goalJointPos(), joints(-0.2)) << "no answer asked before the joint goal outlives it";
	EXPECT_FALSE(model.refusal());
}

TEST(RobotGoalModelArithmetic, ADisplacementMovesAlongOneFrameAndTurnsAboutTheEndpointInAnother)
{
	// Closed form: the endpoint's origin moves by R_t·t (the translation in the translation
	// frame's axes) and its orientation turns by R_r·R_D·R_rᵀ (the rotation whose axis is given
	// in the rotation frame's axes), applied in world on the left.
	std::mt19937 generator(20261218);
	std::uniform_real_distribution<double> unit(-1.0, 1.0);
	const auto rotation = [&] {
		Eigen::Quaterniond q(unit(generator), unit(generator), unit(generator), unit(generator));
		return Eigen::Matrix3d(q.normalized());
	};
	const auto pose = [&] {
		Eigen::Isometry3d x = Eigen::Isometry3d::Identity();
		x.linear() = rotation();
		x.translation() = 500.0 * Eigen::Vector3d(unit(generator), unit(generator), unit(generator));
		return x;
	};

	struct Case
	{
		std::string name;
		Eigen::Isometry3d world_T_endpoint, world_T_translationFrame, world_T_rotationFrame, displacement;
	};
	std::vector<Case> cases;
	const Eigen::Isometry3d endpoint = pose();
	Eigen::Isometry3d turnAboutZ = Eigen::Isometry3d(Eigen::AngleAxisd(kPi / 2, Eigen::Vector3d::UnitZ()));
	turnAboutZ.translation() = Eigen::Vector3d(10, 0, 0);
	cases.push_back({"both in world", endpoint, Eigen::Isometry3d::Identity(), Eigen::Isometry3d::Identity(), turnAboutZ});
	cases.push_back({"both in the endpoint's own axes", endpoint, endpoint, endpoint, turnAboutZ});
	for (int k = 0; k < 6; ++k)
		cases.push_back({"drawn " + std::to_string(k), pose(), pose(), pose(), pose()});

	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const Eigen::Matrix3d R_t = c.world_T_translationFrame.linear();
		const Eigen::Matrix3d R_r = c.world_T_rotationFrame.linear();
		const Eigen::Vector3d expectedOrigin = c.world_T_endpoint.translation() + R_t * c.displacement.translation();
		const Eigen::Matrix3d expectedOrientation = R_r * c.displacement.linear() * R_r.transpose() * c.world_T_endpoint.linear();

		const Eigen::Isometry3d goal = RobotGoalModel::displaced(c.world_T_endpoint, c.world_T_translationFrame.inverse() * c.world_T_endpoint,
			c.world_T_rotationFrame.inverse() * c.world_T_endpoint, c.displacement);
		EXPECT_LT((goal.translation() - expectedOrigin).norm(), 1e-9);
		EXPECT_LT((goal.linear() - expectedOrientation).norm(), 1e-12);
	}
	// In the endpoint's own axes the displacement is simply applied on the right.
	const Eigen::Isometry3d own = RobotGoalModel::displaced(endpoint, Eigen::Isometry3d::Identity(), Eigen::Isometry3d::Identity(), turnAboutZ);
	EXPECT_TRUE(own.isApprox(endpoint * turnAboutZ, 1e-12));
}
