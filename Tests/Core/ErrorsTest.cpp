/*
 * Tests the error types and how they wrap, join, compare and travel. A concrete error has an id, a
 * domain and a message; ErrorFrontEnd wraps a clone of one and can log it at that moment, and the
 * | operator collects several into one flat list. Expected then carries either a value or such a
 * front end to the caller.
 */
#include "Errors.h"

#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <vector>

using namespace Vantorel::Robotics;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	template <typename E>
	ErrorFrontEnd frontEnd(const E& e)
	{
		// Wrapping a clone lets callers pass a temporary and keeps the concrete error's id, domain
		// and text.
		return ErrorFrontEnd(e.clone());
	}
}

TEST(ErrorTexts, SolverCodesMapToFixedTextsOrFallback)
{
	struct Case
	{
		int code;
		std::string kdl;
		std::string tracIk;
	};
	// The same code reads differently per solver: -3 is a changed chain size for KDL but a missing
	// solution for TRAC-IK. A code without a text of its own, such as 5, gets a fallback that
	// names the number.
	const std::vector<Case> cases = {
		{-1, "Failed to converge", "TRAC-IK was not properly initialized with a valid chain or limits"},
		{-3, "Chain size changed", "Failed to find a solution"},
		{-5, "Maximum number of iterations exceeded", "Unknown TRAC_IK error with value: -5"},
		{1, "Converged but degraded solution (e.g. WDLS with psuedo-inverse singular)", "Unknown TRAC_IK error with value: 1"},
		{5, "Unknown KDL error with value: 5", "Unknown TRAC_IK error with value: 5"},
		{-12, "Unknown KDL error with value: -12", "Unknown TRAC_IK error with value: -12"},
		{-2, "Undefined error", "Unknown TRAC_IK error with value: -2"},
	};
	for (const auto& c : cases)
	{
		EXPECT_EQ(ErrorKDL(c.code).message(), c.kdl) << c.code;
		EXPECT_EQ(ErrorTracIK(c.code).message(), c.tracIk) << c.code;
		EXPECT_EQ(ErrorKDL(c.code).id(), c.code);
		EXPECT_EQ(ErrorKDL(c.code).domain(), "KDL");
		EXPECT_EQ(ErrorTracIK(c.code).domain(), "TRAK_IK");
	}
}

TEST(ErrorFrontEnd, WrappingKdlErrorLogsOnceAndCopiesStaySilent)
{
	CapturingLogSink log;
	// Code 0 is KDL's "no error", so wrapping it logs nothing.
	ErrorFrontEnd zero = frontEnd(ErrorKDL(0));
	EXPECT_TRUE(log.messages().empty());

	ErrorFrontEnd fe = frontEnd(ErrorKDL(-5));
	ASSERT_EQ(log.messages().size(), 1u);
	EXPECT_EQ(log.messages()[0].message, "Maximum number of iterations exceeded");
	EXPECT_EQ(log.messages()[0].level, 4);
	EXPECT_EQ(log.messages()[0].category, "");
	EXPECT_EQ(log.messages()[0].line, -1);

	ErrorFrontEnd copy(fe);
	ErrorFrontEnd assigned = zero;
	assigned = fe;
	// Still the one message from wrapping: neither copy construction nor assignment logs again.
	EXPECT_EQ(log.messages().size(), 1u);
	EXPECT_EQ(copy.message(), "Maximum number of iterations exceeded");
	EXPECT_EQ(assigned.id(), -5);

	frontEnd(ErrorKDL(1));
	EXPECT_EQ(log.messages().size(), 2u) << "the degraded-solution code is logged too";
}

TEST(ErrorComposition, JoiningStaysFlatAndReportsTheLastError)
{
	CapturingLogSink log;
	ErrorFrontEnd joined = frontEnd(SimpleErrorMessage("first", __FILE__, __LINE__)) | ErrorKDL(-1);
	// Ids follow the operands from left to right; a SimpleErrorMessage has id 0.
	EXPECT_EQ(joined.ids(), (std::vector<int>{0, -1}));
	EXPECT_EQ(joined.domains(), (std::vector<std::string>{"Simple Error Message", "KDL"}));
	EXPECT_EQ(joined.message(), "Failed to converge");
	EXPECT_EQ(joined.messages(), (std::vector<std::string>{"first", "Failed to converge"}));

	ErrorComposition ab = SimpleErrorMessage("a", "", 1) | ErrorTracIK(-3);
	ErrorComposition c(ErrorKDL(-2));
	ErrorComposition abc = ab | c;
	// Joining the lists {0, -3} and {-2} appends the entries instead of nesting one composition in
	// the other.
	EXPECT_EQ(abc.ids(), (std::vector<int>{0, -3, -2}));
	EXPECT_EQ(abc.domains(), (std::vector<std::string>{"Simple Error Message", "TRAK_IK", "KDL"}));

	ErrorFrontEnd single = frontEnd(ErrorTracIK(-3));
	EXPECT_EQ(single.ids(), (std::vector<int>{-3}));
}

TEST(ErrorException, DescribesEveryKindOfThrownValue)
{
	auto messageOf = [](auto thrown) {
		try
		{
			throw thrown;
		}
		catch (...)
		{
			// The exception has to be captured inside the handler, where current_exception() still
			// refers to it.
			return ErrorException(std::current_exception()).message();
		}
	};
	EXPECT_EQ(messageOf(std::runtime_error("boom")), "boom");
	EXPECT_EQ(messageOf(std::string("text")), "text");
	EXPECT_EQ(messageOf("literal"), "literal");
	EXPECT_EQ(messageOf(2.5), "Primitive type exception with value: 2.500000");
	EXPECT_EQ(messageOf(7), "Primitive type exception with value: 7");
	EXPECT_EQ(messageOf(std::vector<int>{1}), "Unknown Exception");
	// A null exception pointer must not be rethrown, so it gets the same text as a type that is
	// not recognised.
	EXPECT_EQ(ErrorException(nullptr).message(), "Unknown Exception");
	EXPECT_EQ(ErrorException(nullptr).domain(), "Exception Error");
}

TEST(ErrorEquality, ComparesIdAndDomainOnly)
{
	EXPECT_TRUE(SimpleErrorMessage("a", "", 1) == SimpleErrorMessage("b", "x", 2));
	EXPECT_FALSE(SimpleErrorMessage("a", "", 1) == ErrorException(nullptr));
	CapturingLogSink log;
	ErrorFrontEnd a = frontEnd(ErrorKDL(-1));
	ErrorFrontEnd b = frontEnd(ErrorKDL(-1));
	EXPECT_TRUE(a == b);
	EXPECT_TRUE(a == ErrorKDL(-1));
	EXPECT_TRUE(ErrorKDL(-1) == a);
	// The ids are both -1, so the domain alone makes these differ.
	EXPECT_FALSE(a == ErrorTracIK(-1));
}

TEST(ErrorFrontEnd, MoveAndSelfAssignmentKeepTheError)
{
	ErrorFrontEnd a = frontEnd(SimpleErrorMessage("kept", "", 1));
	// Going through a reference avoids the compiler warning that a plain self-assignment can
	// trigger.
	ErrorFrontEnd& self = a;
	a = self;
	EXPECT_EQ(a.message(), "kept");
	ErrorFrontEnd b = std::move(a);
	EXPECT_EQ(b.message(), "kept");
	// A moved-from front end can be assigned to again.
	a = b;
	EXPECT_EQ(a.message(), "kept");
}

TEST(Expected, HoldsValueOrErrorAndThrowsOnBadAccess)
{
	using Vantorel::Utils::Expected;
	Expected<int, ErrorFrontEnd> ok = 3;
	ASSERT_TRUE(ok);
	EXPECT_EQ(*ok, 3);
	Expected<int, ErrorFrontEnd> failed = makeError(SimpleErrorMessage("nope", "", 1));
	ASSERT_FALSE(failed);
	EXPECT_EQ(failed.error().message(), "nope");
	try
	{
		(void)failed.value();
		// Reached only if value() returns instead of throwing.
		FAIL() << "expected an exception";
	}
	catch (const Vantorel::Utils::bad_expected_access<ErrorFrontEnd>& e)
	{
		EXPECT_STREQ(e.what(), "Bad Expected access");
		// The exception carries the error itself, so its message survives the throw.
		EXPECT_EQ(e.error().message(), "nope");
	}
}
