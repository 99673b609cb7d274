/*
 * Every constructor and mutator here changes the vector first and then calls refreshView, so the
 * inherited pointer and length keep describing the buffer's own bytes.
 */
#include "Core/ByteBuffer.h"

#include <cstring>

namespace Vantorel
{
	ByteBuffer ByteBufferView::copy() const { return ByteBuffer(m_data, m_size); }

	std::string ByteBufferView::toString() const
	{
		return m_size == 0 ? std::string() : std::string(reinterpret_cast<const char*>(m_data), m_size);
	}

	ByteBuffer::ByteBuffer(std::size_t size) : m_storage(size) { refreshView(); }

	ByteBuffer::ByteBuffer(const void* data, std::size_t size) : m_storage(size)
	{
		// An empty source may have a null address, which memcpy must not receive even for zero
		// bytes.
		if (size > 0)
			std::memcpy(m_storage.data(), data, size);
		refreshView();
	}

	ByteBuffer::ByteBuffer(const ByteBuffer& other) : ByteBufferView(), m_storage(other.m_storage) { refreshView(); }

	ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept : ByteBufferView(), m_storage(std::move(other.m_storage))
	{
		refreshView();
		// Without these two steps the source's view would still point at the bytes it gave away.
		other.m_storage.clear();
		other.refreshView();
	}

	ByteBuffer& ByteBuffer::operator=(const ByteBuffer& other)
	{
		if (this != &other)
		{
			m_storage = other.m_storage;
			refreshView();
		}
		return *this;
	}

	ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept
	{
		if (this != &other)
		{
			m_storage = std::move(other.m_storage);
			refreshView();
			other.m_storage.clear();
			other.refreshView();
		}
		return *this;
	}

	void ByteBuffer::resize(std::size_t size)
	{
		// Growth may reallocate, leaving m_data dangling until the refresh.
		m_storage.resize(size);
		refreshView();
	}

	void ByteBuffer::refreshView()
	{
		// An empty buffer thus always shows null.
		m_data = m_storage.empty() ? nullptr : m_storage.data();
		m_size = m_storage.size();
	}
}
