/*
 * Opens the holders of type-erased views: it recovers the `Any` behind a view, and logs the
 * expected and actual types of a refused argument. Both go through `AnyAccess` and the pointer
 * form of `any_cast`, which yields null instead of throwing when the held type differs. The
 * unwrapping functions turn that null into `std::bad_any_cast`; the logging just stops, so a
 * report does not itself fail on a holder that contradicts its tag.
 */
#include "MotionPlanning/Optimization/Any.h"

#include <Core/Log.h>

namespace Vantorel::Robotics::MotionPlanning::Optimization
{
	namespace Detail
	{
		const Any& viewedAny(const AnyConstRef& r)
		{
			const auto* viewed = std::any_cast<std::reference_wrapper<const Any>>(&AnyAccess::holder(r));
			if (viewed == nullptr)
				throw std::bad_any_cast();
			return viewed->get();
		}

		Any& viewedAny(const AnyRef& r)
		{
			const auto* viewed = std::any_cast<std::reference_wrapper<Any>>(&AnyAccess::holder(r));
			if (viewed == nullptr)
				throw std::bad_any_cast();
			return viewed->get();
		}
	}

	namespace
	{
		// `ViewedAny` carries the constness because `any_cast` matches the exact held type:
		// `reference_wrapper<const Any>` for a read-only view, `reference_wrapper<Any>` for a
		// writable one.
		template <typename Ref, typename ViewedAny>
		void logRefused(const char* slot, const std::type_info& expected, const Ref& actual)
		{
			VANTOREL_LOG(3, "",
				"Incorrect value in the " << slot << "\nExpected name = " << expected.name() << "\nActual name = " << actual.type_name()
										  << "\nActual hash   = " << actual.type_hash() << "\nExpected hash = "
										  << static_cast<std::uint64_t>(expected.hash_code()));
			if (actual.type_hash() != typeHash<Any>())
				return;
			// Only reached after a cast that accepted the holder, so it does view an Any.
			const auto* viewed = std::any_cast<std::reference_wrapper<ViewedAny>>(&Detail::AnyAccess::holder(actual));
			if (viewed == nullptr)
				return;
			VANTOREL_LOG(3, "",
				"  The contained value is an Optimization::Any object\n  which contains the following type: \n  name: "
					<< viewed->get().type_name() << "\n   hash: " << viewed->get().type_hash());
		}
	}

	void logIncorrectValue(const char* slot, const std::type_info& expected, const AnyConstRef& actual)
	{
		logRefused<AnyConstRef, const Any>(slot, expected, actual);
	}

	void logIncorrectValue(const char* slot, const std::type_info& expected, const AnyRef& actual)
	{
		logRefused<AnyRef, Any>(slot, expected, actual);
	}
}
