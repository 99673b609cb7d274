#pragma once
// Raw bytes: `ByteBufferView` looks at bytes owned elsewhere (an address and a length);
// `ByteBuffer` owns its bytes and is a view of them. A view taken of a buffer is valid only
// while that buffer lives and is not resized.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Vantorel
{
	class ByteBuffer;

	/// A non-owning, read-only view of bytes. Cheap to copy.
	class ByteBufferView
	{
	public:
		ByteBufferView() = default;
		ByteBufferView(const void* data, std::size_t size) : m_data(static_cast<const std::uint8_t*>(data)), m_size(size) {}

		const std::uint8_t* data() const { return m_data; }
		std::size_t size() const { return m_size; }
		bool empty() const { return m_size == 0; }

		/// A new buffer holding the same bytes.
		ByteBuffer copy() const;
		/// The bytes as a string of the same length (embedded zero bytes included).
		std::string toString() const;

	protected:
		const std::uint8_t* m_data = nullptr;
		std::size_t m_size = 0;
	};

	/// Owned bytes; copies are deep.
	class ByteBuffer : public ByteBufferView
	{
	public:
		ByteBuffer() = default;
		/// `size` zero bytes, to be written through `data()`.
		explicit ByteBuffer(std::size_t size);
		/// A copy of `size` bytes at `data`.
		ByteBuffer(const void* data, std::size_t size);
		ByteBuffer(const ByteBuffer& other);
		ByteBuffer(ByteBuffer&& other) noexcept;
		ByteBuffer& operator=(const ByteBuffer& other);
		ByteBuffer& operator=(ByteBuffer&& other) noexcept;

		using ByteBufferView::data;
		std::uint8_t* data() { return m_storage.data(); }
		/// Changes the length, keeping the leading bytes; new bytes are zero. Invalidates views.
		void resize(std::size_t size);

	private:
		void refreshView();

		std::vector<std::uint8_t> m_storage;
	};
}
