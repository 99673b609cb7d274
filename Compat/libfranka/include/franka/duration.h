#pragma once
// A span of time on the robot's clock, in whole milliseconds.

#include <chrono>
#include <cstdint>

namespace franka
{
	/// Milliseconds on the robot controller's clock: the `time` of a robot state and the time
	/// since the previous cycle that a control callback receives. Never negative.
	class Duration
	{
	public:
		/// Zero.
		Duration() noexcept;
		explicit Duration(uint64_t milliseconds) noexcept;
		Duration(std::chrono::duration<uint64_t, std::milli> duration) noexcept;
		Duration(const Duration&) = default;
		Duration& operator=(const Duration&) = default;

		operator std::chrono::duration<uint64_t, std::milli>() const noexcept;

		/// In seconds (0.001 per millisecond).
		double toSec() const noexcept;
		/// In whole milliseconds.
		uint64_t toMSec() const noexcept;

		Duration operator+(const Duration& rhs) const noexcept;
		Duration& operator+=(const Duration& rhs) noexcept;
		/// The caller keeps the result non-negative (`rhs` not larger than this).
		Duration operator-(const Duration& rhs) const noexcept;
		Duration& operator-=(const Duration& rhs) noexcept;
		Duration operator*(uint64_t rhs) const noexcept;
		Duration& operator*=(uint64_t rhs) noexcept;
		uint64_t operator/(const Duration& rhs) const noexcept;
		Duration operator/(uint64_t rhs) const noexcept;
		Duration& operator/=(uint64_t rhs) noexcept;
		Duration operator%(const Duration& rhs) const noexcept;
		Duration operator%(uint64_t rhs) const noexcept;
		Duration& operator%=(const Duration& rhs) noexcept;
		Duration& operator%=(uint64_t rhs) noexcept;

		bool operator==(const Duration& rhs) const noexcept;
		bool operator!=(const Duration& rhs) const noexcept;
		bool operator<(const Duration& rhs) const noexcept;
		bool operator<=(const Duration& rhs) const noexcept;
		bool operator>(const Duration& rhs) const noexcept;
		bool operator>=(const Duration& rhs) const noexcept;

	private:
		std::chrono::duration<uint64_t, std::milli> duration_;
	};

	Duration operator*(uint64_t lhs, const Duration& rhs) noexcept;
}
