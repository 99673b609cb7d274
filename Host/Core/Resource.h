#pragma once
// Named collections of read-only files (for instance files compiled into a plug-in) and the
// process-wide registry that answers queries for them.

#include <Core/ByteBuffer.h>

#include <optional>
#include <string>
#include <string_view>

namespace Vantorel::Resource
{
	/// A named collection of files, each found by an entry path. A repository stays known to
	/// `query` from `addRepository` until its destructor runs, so a collection that lives in a
	/// plug-in leaves the registry when the plug-in is unloaded. `name`, `contains` and `load`
	/// are called from any thread, several at once.
	class Repository
	{
	public:
		Repository() = default;
		virtual ~Repository();
		Repository(const Repository&) = delete;
		Repository& operator=(const Repository&) = delete;

		/// The collection's name, as `query` asks for it.
		virtual std::string name() const = 0;
		/// Whether the collection holds this entry (exact comparison).
		virtual bool contains(std::string_view path) const = 0;
		/// A new buffer with the entry's bytes, or nothing when the collection does not hold it.
		virtual std::optional<ByteBuffer> load(std::string_view path) const = 0;
	};

	/// Makes the repository known to `query` until it is destroyed. Adding it again does nothing.
	void addRepository(const Repository* repository);

	/// The bytes of the entry `path` of the collection named `collection`, or nothing when no
	/// known repository of that name holds it. Repositories of the same name are asked in the
	/// order they were added; the first that contains the entry loads it.
	std::optional<ByteBuffer> query(std::string_view collection, std::string_view path);
}
