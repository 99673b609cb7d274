#pragma once

namespace Vantorel::Utils
{
	/// Base for classes that must be neither copied nor assigned.
	class NotCopyable
	{
	protected:
		NotCopyable() = default;
		~NotCopyable() = default;

	public:
		NotCopyable(const NotCopyable&) = delete;
		NotCopyable& operator=(const NotCopyable&) = delete;
	};
}
