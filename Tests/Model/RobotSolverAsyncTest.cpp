/*
 * Sends forward and inverse kinematics requests to a solver that answers them on one worker
 * thread, by callback or by future, and checks the answers against the synchronous solver.
 * Requests are queued between start and stop; outside that time they are answered at once with an
 * error on the caller's thread. Failures and exceptions both arrive as error results. Answers that
 * cross threads are gathered in a collector guarded by a mutex, and each wait for the worker has a
 * deadline, so a lost answer fails a test instead of hanging it.
 */
#include "Errors.h"
#include "Model/RobotSolver.h"
#include "Model/RobotSolverAsync.h"
#include "Model/RobotTree.h"

#include <Support/CapturingLogSink.h>
#include <Support/ResourceFiles.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace Vantorel::Robotics;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	using FkResult = RobotSolverAsync::FkResult;
	using IkResult = RobotSolverAsync::IkResult;

	// This is an upper bound for a wait and not an expected duration: the waits return as soon as
	// the answer is there.
	constexpr auto kDeadline = std::chrono::seconds(30);
	// Joint angles in radians: joints 2, 4, 6 and 7 stand at -45, -135, 90 and 45 degrees, the
	// others at zero.
	const Eigen::VectorXd kPandaReady = (Eigen::VectorXd(7) << 0, -M_PI / 4, 0, -3 * M_PI / 4, 0, M_PI / 2, M_PI / 4).finished();

	struct PandaTree
	{
		explicit PandaTree(bool withHand = false)
			: tree(withHand ? Vantorel::Testing::pandaArmHandUrdf() : Vantorel::Testing::pandaArmUrdf(),
				  withHand ? Vantorel::Testing::pandaArmHandSrdf() : Vantorel::Testing::pandaArmSrdf()),
			  arm(*tree.getChain("panda_link0", "panda_link8")), armGroup(*tree.group("panda_arm"))
		{
		}
		// The tree must stay the first member. Members are initialised in the order of their
		// declaration, and both the chain and the group are taken from the finished tree.
		RobotTree tree;
		std::shared_ptr<const RobotChain> arm;
		std::shared_ptr<const RobotGroup> armGroup;
	};

	/// Collects results handed to callbacks on any thread; a test waits for a number of them.
	template <typename Result>
	class Collector
	{
	public:
		// The returned function holds a pointer to this collector, so the collector has to live
		// until the last answer has been delivered.
		std::function<void(const Result&)> callback()
		{
			return [this](const Result& result) {
				// Result and thread id are stored under one lock, so the entries at the same index
				// of both lists belong to the same answer.
				std::lock_guard<std::mutex> lock(m_mutex);
				m_results.push_back(result);
				m_threads.push_back(std::this_thread::get_id());
				m_changed.notify_all();
			};
		}
		bool waitFor(std::size_t count)
		{
			std::unique_lock<std::mutex> lock(m_mutex);
			// The predicate is checked before the first wait, so answers that came in earlier are
			// counted. It returns false only if the deadline passes with fewer than "count"
			// results.
			return m_changed.wait_for(lock, kDeadline, [&] { return m_results.size() >= count; });
		}
		std::vector<Result> results() const
		{
			// A copy is returned, so the caller can read it without the lock while further answers
			// come in.
			std::lock_guard<std::mutex> lock(m_mutex);
			return m_results;
		}
		std::vector<std::thread::id> threads() const
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			return m_threads;
		}

	private:
		mutable std::mutex m_mutex;
		std::condition_variable m_changed;
		std::vector<Result> m_results;
		std::vector<std::thread::id> m_threads;
	};

	template <typename T>
	bool isReady(std::future<T>& future, std::chrono::seconds wait = std::chrono::seconds(0))
	{
		// With the default wait of zero this only polls. The tests use that to show that an answer
		// was there when the request returned, and pass kDeadline when the worker has to produce
		// it first.
		return future.wait_for(wait) == std::future_status::ready;
	}
}

TEST(RobotSolverAsync, RequestsWhileStoppedAnswerAtOnceOnTheCallersThread)
{
	PandaTree panda;
	RobotSolverAsync solver(&panda.tree);
	CapturingLogSink log;
	const std::string fkText = "Call start before requesting a FK";
	const std::string ikText = "Call start before requesting an IK";

	// Each request reports through one "answer" function, taking the message and the thread it ran
	// on, so callbacks and futures can go through the same checks.
	struct Case
	{
		const char* name;
		std::string text;
		std::function<void(std::function<void(const std::string&, std::thread::id)>)> request;
	};
	const std::vector<Case> cases = {
		{"fk callback", fkText,
			[&](auto answer) {
				solver.requestFk(panda.armGroup, [&](const FkResult& r) { answer(r ? "" : r.error().message(), std::this_thread::get_id()); },
					kPandaReady);
			}},
		{"chain ik callback", ikText,
			[&](auto answer) {
				solver.requestIk(panda.arm, [&](const IkResult& r) { answer(r ? "" : r.error().message(), std::this_thread::get_id()); },
					Eigen::Isometry3d::Identity(), std::nullopt);
			}},
		{"group ik callback", ikText,
			[&](auto answer) {
				solver.requestIk(panda.armGroup, [&](const IkResult& r) { answer(r ? "" : r.error().message(), std::this_thread::get_id()); },
					std::map<std::string, Eigen::Isometry3d>{}, std::nullopt);
			}},
		{"fk future", fkText,
			[&](auto answer) {
				auto future = solver.requestFk(nullptr, kPandaReady);
				// A failed ASSERT leaves only this lambda. The case still fails below, as its
				// number of answers then stays at zero.
				ASSERT_TRUE(isReady(future));
				const auto r = future.get();
				answer(r ? "" : r.error().message(), std::this_thread::get_id());
			}},
		{"group ik future", ikText,
			[&](auto answer) {
				auto future = solver.requestIk(panda.armGroup, {}, std::nullopt);
				ASSERT_TRUE(isReady(future));
				const auto r = future.get();
				answer(r ? "" : r.error().message(), std::this_thread::get_id());
			}},
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		log.clear();
		// These are plain variables without a lock, because the answer is expected on this very
		// thread before the request returns.
		int answers = 0;
		std::string message;
		std::thread::id thread;
		c.request([&](const std::string& m, std::thread::id t) {
			++answers;
			message = m;
			thread = t;
		});
		EXPECT_EQ(answers, 1);
		// The result carries the module name in front of the text, whereas the log keeps name and
		// text apart.
		EXPECT_EQ(message, "RobotSolverAsync: " + c.text);
		EXPECT_EQ(thread, std::this_thread::get_id());
		EXPECT_EQ(log.count(4, "RobotSolverAsync", c.text), 1);
		EXPECT_EQ(log.messages().size(), 1u);
	}
}

TEST(RobotSolverAsync, StoppedErrorIsASimpleErrorMessageNamingThisModule)
{
	PandaTree panda;
	RobotSolverAsync solver(&panda.tree);
	const auto result = solver.requestFk(panda.armGroup, kPandaReady).get();
	ASSERT_FALSE(result);
	EXPECT_EQ(result.error().domain(), "Simple Error Message");
	// The pointer form of dynamic_cast gives null for another type, so a wrong error class shows
	// up as a failed assertion and not as an exception.
	const auto* simple = dynamic_cast<const SimpleErrorMessage*>(&result.error().error());
	ASSERT_NE(simple, nullptr);
	// The error records where in the source it was made. Only the file name is searched for, since
	// the leading path depends on the build.
	EXPECT_NE(simple->file().find("RobotSolverAsync.cpp"), std::string::npos);
	EXPECT_GT(simple->line(), 0);
}

TEST(RobotSolverAsync, StartAndStopMoveBetweenTheTwoStatesAndRefuseTheOtherCalls)
{
	PandaTree panda;
	RobotSolverAsync solver(&panda.tree);
	CapturingLogSink log;

	// A solver starts out stopped, so stopping it now is refused with false and a log entry.
	EXPECT_FALSE(solver.stop());
	EXPECT_EQ(log.count(4, "AsyncRobotSolver", "The thread is not running, start it first."), 1);

	EXPECT_TRUE(solver.start());
	EXPECT_FALSE(solver.start());
	EXPECT_EQ(log.count(4, "AsyncRobotSolver", "A thread is already running, stop it first."), 1);

	// The refused start kept the running worker.
	auto first = solver.requestFk(nullptr, kPandaReady);
	// The worker has to compute this answer, so the test waits for it. Once stopped, the future
	// further down must be ready with no wait at all.
	ASSERT_TRUE(isReady(first, kDeadline));
	EXPECT_TRUE(first.get());

	EXPECT_TRUE(solver.stop());
	auto stopped = solver.requestFk(nullptr, kPandaReady);
	ASSERT_TRUE(isReady(stopped));
	EXPECT_FALSE(stopped.get());

	// Stopping is not final: the same object can be started again and answers as before.
	EXPECT_TRUE(solver.start());
	auto again = solver.requestFk(nullptr, kPandaReady);
	ASSERT_TRUE(isReady(again, kDeadline));
	EXPECT_TRUE(again.get());
	// The three entries are the refused stop, the refused start and the request made while
	// stopped. The successful calls log nothing here.
	EXPECT_EQ(log.messages().size(), 3u);
}

TEST(RobotSolverAsync, ResultsEqualThoseOfTheSynchronousSolver)
{
	PandaTree panda(true);
	RobotSolver reference(&panda.tree);
	RobotSolverAsync solver(&panda.tree);
	ASSERT_TRUE(solver.start());

	// FK of the whole tree, whatever group the request names.
	Eigen::VectorXd q(9);
	// Seven arm angles in radians are followed by two finger positions in millimetres, which makes
	// the nine values of the tree with the hand.
	q << kPandaReady, 20, 30;
	const auto expected = reference.treeFk(q);
	ASSERT_TRUE(expected);
	// A null group, the arm and the hand must all give the same poses for every segment of the
	// tree.
	for (const auto& group : {std::shared_ptr<const RobotGroup>(), panda.armGroup, *panda.tree.group("hand")})
	{
		auto future = solver.requestFk(group, q);
		ASSERT_TRUE(isReady(future, kDeadline));
		const auto poses = future.get();
		ASSERT_TRUE(poses) << poses.error().message();
		ASSERT_EQ(poses->size(), panda.tree.numSegments());
		for (const auto& [name, pose] : *expected)
			EXPECT_TRUE(poses->at(name).isApprox(pose, 1e-12)) << name;
	}

	// Chain IK: the solution reaches the target.
	Eigen::Isometry3d target = *reference.chainFkPos(panda.arm, kPandaReady, -1);
	// The chain query answers in metres while a target for inverse kinematics is in millimetres.
	// Only the translation is scaled, as a rotation has no unit of length.
	target.translation() *= 1000.0;
	Collector<IkResult> chainAnswers;
	// A seed near the answer: the solver's 10 ms budget must hold also on a slow, instrumented build.
	const Eigen::VectorXd nearby = kPandaReady + Eigen::VectorXd::Constant(7, 0.05);
	solver.requestIk(panda.arm, chainAnswers.callback(), target, nearby);
	ASSERT_TRUE(chainAnswers.waitFor(1));
	const auto chainSolution = chainAnswers.results().front();
	ASSERT_TRUE(chainSolution) << chainSolution.error().message();
	ASSERT_EQ(chainSolution->size(), 7);
	const Eigen::Isometry3d reached = *reference.chainFkPos(panda.arm, *chainSolution, -1);
	// An arm with seven joints can reach one pose in many ways, so the pose is compared, to within
	// 0.1 mm, and not the joint values.
	EXPECT_LT((reached.translation() * 1000.0 - target.translation()).norm(), 0.1);

	// Group IK: a tree vector whose finger entries are the seed's.
	Eigen::VectorXd seed = q;
	seed.head(7) = nearby;
	// Tree poses are in millimetres already, so this one can serve as a target without scaling.
	const Eigen::Isometry3d flange = (*expected).at("panda_link8");
	auto groupFuture = solver.requestIk(panda.armGroup, {{"panda_link8", flange}}, seed);
	ASSERT_TRUE(isReady(groupFuture, kDeadline));
	const auto groupSolution = groupFuture.get();
	ASSERT_TRUE(groupSolution) << groupSolution.error().message();
	ASSERT_EQ(groupSolution->size(), 9);
	// The fingers do not belong to the arm group, so the values 20 and 30 must come back from the
	// seed unchanged.
	EXPECT_DOUBLE_EQ((*groupSolution)[7], 20);
	EXPECT_DOUBLE_EQ((*groupSolution)[8], 30);
	const auto solvedPoses = reference.treeFk(*groupSolution);
	ASSERT_TRUE(solvedPoses);
	EXPECT_LT((solvedPoses->at("panda_link8").translation() - flange.translation()).norm(), 0.01);

	// A failure of the solver is the error of the result.
	auto unknown = solver.requestIk(std::make_shared<const RobotGroup>("no_such_group", RobotSegmentMap(*panda.tree.segments())), {}, seed);
	ASSERT_TRUE(isReady(unknown, kDeadline));
	EXPECT_FALSE(unknown.get());
}

TEST(RobotSolverAsync, CallbacksRunOneAtATimeInRequestOrderOnTheOneWorker)
{
	PandaTree panda;
	RobotSolverAsync solver(&panda.tree);
	ASSERT_TRUE(solver.start());

	constexpr int kRequests = 24;
	// Each callback raises this counter on entry and lowers it on exit. Since fetch_add returns
	// the value from before, anything but zero means that another callback was still inside.
	std::atomic<int> inFlight{0};
	std::atomic<bool> overlapped{false};
	std::mutex orderMutex;
	std::vector<int> order;
	Collector<FkResult> answers;
	const auto collect = answers.callback();
	for (int i = 0; i < kRequests; ++i)
	{
		Eigen::VectorXd q = kPandaReady;
		q[0] = 0.01 * i;
		solver.requestFk(panda.armGroup,
			[&, i](const FkResult& result) {
				if (inFlight.fetch_add(1) != 0)
					overlapped = true;
				{
					std::lock_guard<std::mutex> lock(orderMutex);
					order.push_back(i);
				}
				// The index is stored before the collector counts the answer. Once waitFor has
				// seen all the answers, the order list is therefore complete as well.
				collect(result);
				inFlight.fetch_sub(1);
			},
			q);
		// The request copied its arguments: changing ours afterwards must not matter.
		q.setConstant(100.0);
	}
	ASSERT_TRUE(answers.waitFor(kRequests));
	EXPECT_FALSE(overlapped);

	const auto threads = answers.threads();
	for (const auto& thread : threads)
	{
		EXPECT_EQ(thread, threads.front());
		EXPECT_NE(thread, std::this_thread::get_id());
	}
	std::lock_guard<std::mutex> lock(orderMutex);
	for (int i = 0; i < kRequests; ++i)
		EXPECT_EQ(order[i], i);
	const auto results = answers.results();
	for (int i = 0; i < kRequests; ++i)
	{
		ASSERT_TRUE(results[i]);
		// Joint 1 turns the flange about the base's z axis by q[0].
		const Eigen::Vector3d flange = results[i]->at("panda_link8").translation();
		// With joint 1 at zero the flange lies on the positive x axis, so its angle in the base
		// plane equals q[0]. Request 5, for example, must give 0.05 rad. A request that had seen
		// the later value of 100 would give another angle.
		EXPECT_NEAR(std::atan2(flange.y(), flange.x()), 0.01 * order[i], 1e-9);
	}
}

TEST(RobotSolverAsync, NoCallbackRunsAfterTheDestructorReturns)
{
	PandaTree panda;
	constexpr int kRequests = 16;
	std::atomic<int> answered{0};
	std::atomic<bool> destroyed{false};
	std::atomic<bool> lateCallback{false};
	{
		// Leaving this inner scope runs the destructor while requests may still be queued. The
		// counters are declared outside it, so they are still there for callbacks that run during
		// the destruction.
		RobotSolverAsync solver(&panda.tree);
		ASSERT_TRUE(solver.start());
		for (int i = 0; i < kRequests; ++i)
			solver.requestIk(panda.arm,
				[&](const IkResult&) {
					// The flag is set only after the scope has ended, so a callback that finds it
					// set ran too late.
					if (destroyed)
						lateCallback = true;
					++answered;
				},
				Eigen::Isometry3d::Identity(), std::nullopt);
	}
	destroyed = true;
	// Every queued request was answered before the destructor returned, so none can follow.
	EXPECT_EQ(answered.load(), kRequests);
	EXPECT_FALSE(lateCallback);
}

TEST(RobotSolverAsync, AnExceptionInARequestBecomesAnErrorExceptionResult)
{
	PandaTree panda;
	RobotSolverAsync solver(&panda.tree);
	ASSERT_TRUE(solver.start());
	CapturingLogSink log;

	// A request without a chain or group makes the solver call throw on the worker.
	Collector<IkResult> chainAnswers;
	// The null pointer is typed as a chain so that the chain overload is chosen. The next request
	// does the same for the group overload.
	solver.requestIk(std::shared_ptr<const RobotChain>(), chainAnswers.callback(), Eigen::Isometry3d::Identity(), std::nullopt);
	auto groupFuture = solver.requestIk(std::shared_ptr<const RobotGroup>(), {}, std::nullopt);

	ASSERT_TRUE(chainAnswers.waitFor(1));
	const auto chainResult = chainAnswers.results().front();
	ASSERT_FALSE(chainResult);
	EXPECT_EQ(chainResult.error().domain(), "Exception Error");
	EXPECT_NE(dynamic_cast<const ErrorException*>(&chainResult.error().error()), nullptr);
	// The text of the caught exception is kept in the result, so the cause remains readable for
	// the caller.
	EXPECT_NE(chainResult.error().message().find("chain"), std::string::npos);

	ASSERT_TRUE(isReady(groupFuture, kDeadline));
	// The variable starts as a success, so the check below can pass only if an error was really
	// assigned. The failure travels as a value in the future, and get must not rethrow it.
	IkResult groupResult = Eigen::VectorXd();
	ASSERT_NO_THROW(groupResult = groupFuture.get());
	ASSERT_FALSE(groupResult);
	EXPECT_EQ(groupResult.error().domain(), "Exception Error");

	// The worker goes on answering, and no exception left an entry.
	auto after = solver.requestFk(nullptr, kPandaReady);
	ASSERT_TRUE(isReady(after, kDeadline));
	EXPECT_TRUE(after.get());
	EXPECT_FALSE(log.contains("An entry of the thread pool ended with an exception"));
}
