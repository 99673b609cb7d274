#pragma once
// A set of bits named by an enumeration whose values are single bits (1, 2, 4, ...).

#include <type_traits>

namespace Vantorel
{
	/// The bits of `Enum` that are set. `Enum` must be an enumeration whose enumerators are
	/// distinct single bits; a default-constructed set is empty.
	template <typename Enum>
	class Flags
	{
		static_assert(std::is_enum<Enum>::value, "Flags needs an enumeration");

	public:
		using Bits = std::make_unsigned_t<std::underlying_type_t<Enum>>;

		constexpr Flags() = default;
		constexpr Flags(Enum flag) : m_bits(static_cast<Bits>(flag)) {}
		constexpr static Flags fromBits(Bits bits)
		{
			Flags f;
			f.m_bits = bits;
			return f;
		}

		constexpr Bits bits() const { return m_bits; }
		/// Whether every bit of `flag` is set.
		constexpr bool test(Enum flag) const { return (m_bits & static_cast<Bits>(flag)) == static_cast<Bits>(flag); }
		constexpr bool any() const { return m_bits != 0; }
		constexpr bool none() const { return m_bits == 0; }

		constexpr Flags& set(Enum flag, bool on = true)
		{
			m_bits = on ? (m_bits | static_cast<Bits>(flag)) : (m_bits & ~static_cast<Bits>(flag));
			return *this;
		}
		/// A copy with the bits of `flag` cleared.
		constexpr Flags without(Enum flag) const { return fromBits(m_bits & ~static_cast<Bits>(flag)); }

		constexpr Flags operator|(Flags other) const { return fromBits(m_bits | other.m_bits); }
		constexpr Flags operator&(Flags other) const { return fromBits(m_bits & other.m_bits); }
		constexpr Flags& operator|=(Flags other)
		{
			m_bits |= other.m_bits;
			return *this;
		}
		constexpr Flags& operator&=(Flags other)
		{
			m_bits &= other.m_bits;
			return *this;
		}
		constexpr bool operator==(Flags other) const { return m_bits == other.m_bits; }
		constexpr bool operator!=(Flags other) const { return m_bits != other.m_bits; }

	private:
		Bits m_bits = 0;
	};
}
