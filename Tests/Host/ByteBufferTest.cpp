/*
 * Checks the owning buffer and the non-owning view on plain bytes, by comparing their contents as
 * strings and their data pointers. A view reads memory that belongs to someone else, while copies
 * of a view or a buffer get storage of their own. The buffer is also read through its view base,
 * which has to follow it through resizing and moving.
 */
#include <Core/ByteBuffer.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace Vantorel;

TEST(ByteBuffer, ViewCopiesAreIndependentAndKeepEmbeddedZeros)
{
	static const unsigned char bytes[] = {'a', 0, 'b', 0xff};
	const ByteBufferView view(bytes, sizeof(bytes));
	// The explicit length 4 is needed because a string built from the literal alone would stop at
	// the embedded zero and hold just "a".
	EXPECT_EQ(view.toString(), std::string("a\0b\xff", 4));

	ByteBuffer copy = view.copy();
	ASSERT_EQ(copy.size(), 4u);
	EXPECT_NE(copy.data(), view.data());
	copy.data()[0] = 'z';
	EXPECT_EQ(bytes[0], 'a');
	EXPECT_EQ(copy.toString(), std::string("z\0b\xff", 4));
	EXPECT_TRUE(ByteBufferView().toString().empty());
	EXPECT_TRUE(ByteBufferView().copy().empty());
}

TEST(ByteBuffer, SizedBufferIsZeroedAndWritable)
{
	ByteBuffer buffer(3);
	EXPECT_EQ(buffer.toString(), std::string(3, '\0'));
	std::memcpy(buffer.data(), "xyz", 3);
	const ByteBufferView& asView = buffer;
	EXPECT_EQ(asView.toString(), "xyz");
	buffer.resize(5);
	// Growing from 3 to 5 keeps "xyz" and zeroes the two new bytes.
	EXPECT_EQ(buffer.toString(), std::string("xyz\0\0", 5));
	buffer.resize(1);
	EXPECT_EQ(buffer.toString(), "x");
}

TEST(ByteBuffer, CopiesAreDeepAndMovesLeaveTheSourceEmpty)
{
	ByteBuffer original("hello", 5);
	ByteBuffer copy(original);
	copy.data()[0] = 'j';
	EXPECT_EQ(original.toString(), "hello");
	EXPECT_EQ(copy.toString(), "jello");

	ByteBuffer moved(std::move(original));
	EXPECT_EQ(moved.toString(), "hello");
	EXPECT_TRUE(original.empty()); // NOLINT(bugprone-use-after-move): the moved-from state is specified
	EXPECT_EQ(original.data(), nullptr);

	copy = moved;
	EXPECT_EQ(copy.toString(), "hello");
	EXPECT_NE(copy.data(), moved.data());
	ByteBuffer target;
	target = std::move(moved);
	EXPECT_EQ(target.toString(), "hello");
	// After a move the view base must point at the storage taken over, not at the target's former
	// null pointer.
	EXPECT_EQ(static_cast<const ByteBufferView&>(target).data(), target.data());
	EXPECT_TRUE(moved.empty()); // NOLINT(bugprone-use-after-move)
}
