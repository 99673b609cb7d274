/*
 * Checks a process-wide registry that answers queries for a collection name and a path from the
 * repositories added to it. A query passes over repositories of another name and asks the matching
 * ones in the order they were added until one has the path. The registry refers to repositories it
 * does not own, so a repository has to leave it when destroyed. As the registry outlives each
 * test, the tests use different collection names.
 */
#include <Core/Resource.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

using Vantorel::ByteBuffer;
using Vantorel::Resource::Repository;

namespace
{
	/// A collection held in memory; counts loads so tests see which repository answered.
	class MemoryRepository : public Repository
	{
	public:
		MemoryRepository(std::string name, std::map<std::string, std::string> files)
			: m_name(std::move(name)), m_files(std::move(files))
		{
		}

		std::string name() const override { return m_name; }
		bool contains(std::string_view path) const override { return m_files.count(std::string(path)) > 0; }
		std::optional<ByteBuffer> load(std::string_view path) const override
		{
			// The map compares std::string keys and cannot look up a string_view directly, hence
			// the temporary string.
			const auto found = m_files.find(std::string(path));
			if (found == m_files.end())
				return std::nullopt;
			// Counted after the lookup succeeded, so being asked in vain does not show.
			++loads;
			return ByteBuffer(found->second.data(), found->second.size());
		}

		// Mutable because load is const in the interface.
		mutable int loads = 0;

	private:
		std::string m_name;
		std::map<std::string, std::string> m_files;
	};

	// Keeps an absent entry (nullopt) apart from an entry that is present with no bytes (an empty
	// string).
	std::optional<std::string> queryText(std::string_view collection, std::string_view path)
	{
		const auto bytes = Vantorel::Resource::query(collection, path);
		if (!bytes)
			return std::nullopt;
		return bytes->toString();
	}
}

TEST(Resource, AddedRepositoryAnswersQueriesForItsOwnName)
{
	MemoryRepository repository("ResourceTest.Answers", {{"a/b.txt", "bytes of b"}, {"empty", ""}});
	EXPECT_EQ(queryText("ResourceTest.Answers", "a/b.txt"), std::nullopt) << "not added yet";

	Vantorel::Resource::addRepository(&repository);
	EXPECT_EQ(queryText("ResourceTest.Answers", "a/b.txt"), "bytes of b");
	EXPECT_EQ(queryText("ResourceTest.Answers", "empty"), "") << "an empty entry is present";
	EXPECT_EQ(queryText("ResourceTest.Answers", "a/c.txt"), std::nullopt);
	// Paths are matched with regard to letter case.
	EXPECT_EQ(queryText("ResourceTest.Answers", "A/b.txt"), std::nullopt);
	EXPECT_EQ(queryText("ResourceTest.Other", "a/b.txt"), std::nullopt);
}

TEST(Resource, RepositoriesOfOneNameAreAskedInOrderOfAdding)
{
	MemoryRepository first("ResourceTest.Shared", {{"both", "first"}, {"only-first", "1"}});
	MemoryRepository second("ResourceTest.Shared", {{"both", "second"}, {"only-second", "2"}});
	Vantorel::Resource::addRepository(&first);
	Vantorel::Resource::addRepository(&second);
	// Adding the same repository again must change neither its place nor the number of times it is
	// asked.
	Vantorel::Resource::addRepository(&first);

	// "both" is loaded from first, and second is not asked for it. "only-second" is missing in
	// first and falls through, so each repository ends with one load.
	EXPECT_EQ(queryText("ResourceTest.Shared", "both"), "first");
	EXPECT_EQ(queryText("ResourceTest.Shared", "only-second"), "2");
	EXPECT_EQ(first.loads, 1) << "adding twice must not make a repository answer twice";
	EXPECT_EQ(second.loads, 1);
}

TEST(Resource, DestroyedRepositoryLeavesTheRegistry)
{
	auto repository = std::make_unique<MemoryRepository>("ResourceTest.Unloaded", std::map<std::string, std::string>{{"f", "x"}});
	Vantorel::Resource::addRepository(repository.get());
	ASSERT_EQ(queryText("ResourceTest.Unloaded", "f"), "x");

	// A pointer left in the registry would make the next query call into a destroyed object; the
	// collection must simply be unknown again.
	repository.reset();
	EXPECT_EQ(queryText("ResourceTest.Unloaded", "f"), std::nullopt);
}
