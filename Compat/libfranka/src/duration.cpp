/*
 * Wraps an unsigned count of milliseconds and leaves arithmetic and comparison to std::chrono, so
 * results stay whole milliseconds. The operators check no ranges: sums, differences and products
 * wrap around at 2^64, and a divisor of zero is for the caller to rule out.
 */
#include "franka/duration.h"

namespace franka
{
	Duration::Duration() noexcept : duration_(0) {}
	Duration::Duration(uint64_t milliseconds) noexcept : duration_(milliseconds) {}
	Duration::Duration(std::chrono::duration<uint64_t, std::milli> duration) noexcept : duration_(duration) {}

	Duration::operator std::chrono::duration<uint64_t, std::milli>() const noexcept { return duration_; }

	// The count becomes a double before the division, so fractions of a second survive: 1 ms gives
	// 0.001 and 1500 ms gives 1.5.
	double Duration::toSec() const noexcept { return static_cast<double>(duration_.count()) / 1000.0; }
	uint64_t Duration::toMSec() const noexcept { return duration_.count(); }

	Duration Duration::operator+(const Duration& rhs) const noexcept { return Duration(duration_ + rhs.duration_); }
	Duration& Duration::operator+=(const Duration& rhs) noexcept
	{
		duration_ += rhs.duration_;
		return *this;
	}
	// The left side must be the larger or equal one: 3 ms minus 5 ms wraps to 2^64 − 2 ms instead
	// of going negative.
	Duration Duration::operator-(const Duration& rhs) const noexcept { return Duration(duration_ - rhs.duration_); }
	Duration& Duration::operator-=(const Duration& rhs) noexcept
	{
		duration_ -= rhs.duration_;
		return *this;
	}
	Duration Duration::operator*(uint64_t rhs) const noexcept { return Duration(duration_ * rhs); }
	Duration& Duration::operator*=(uint64_t rhs) noexcept
	{
		duration_ *= rhs;
		return *this;
	}
	// A duration divided by a duration is a plain number, how many whole times the right one fits:
	// 7 ms / 2 ms is 3. Divided by a number it stays a duration: 7 ms / 2 is 3 ms.
	uint64_t Duration::operator/(const Duration& rhs) const noexcept { return duration_ / rhs.duration_; }
	Duration Duration::operator/(uint64_t rhs) const noexcept { return Duration(duration_ / rhs); }
	Duration& Duration::operator/=(uint64_t rhs) noexcept
	{
		duration_ /= rhs;
		return *this;
	}
	// Keeps what the matching division drops: 7 ms % 2 ms is 1 ms.
	Duration Duration::operator%(const Duration& rhs) const noexcept { return Duration(duration_ % rhs.duration_); }
	Duration Duration::operator%(uint64_t rhs) const noexcept { return Duration(duration_ % rhs); }
	Duration& Duration::operator%=(const Duration& rhs) noexcept
	{
		duration_ %= rhs.duration_;
		return *this;
	}
	Duration& Duration::operator%=(uint64_t rhs) noexcept
	{
		duration_ %= rhs;
		return *this;
	}

	bool Duration::operator==(const Duration& rhs) const noexcept { return duration_ == rhs.duration_; }
	bool Duration::operator!=(const Duration& rhs) const noexcept { return duration_ != rhs.duration_; }
	bool Duration::operator<(const Duration& rhs) const noexcept { return duration_ < rhs.duration_; }
	bool Duration::operator<=(const Duration& rhs) const noexcept { return duration_ <= rhs.duration_; }
	bool Duration::operator>(const Duration& rhs) const noexcept { return duration_ > rhs.duration_; }
	bool Duration::operator>=(const Duration& rhs) const noexcept { return duration_ >= rhs.duration_; }

	Duration operator*(uint64_t lhs, const Duration& rhs) noexcept { return rhs * lhs; }
}
