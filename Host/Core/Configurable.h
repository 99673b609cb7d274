#pragma once
// Base of every object configured through property sets. Parameters (`Parameter<T>`) register
// themselves with their configurable; the base implementation of the three operations below
// runs over them in registration order. Overrides call the base version first.
//
// Copying: a copy of a configurable starts with the copies of the original's parameters, in the
// original's order. Parameter members need no help for this: a class whose parameters are
// members copy-constructs correctly with its implicit copy constructor. Copy assignment keeps
// each object's own registrations (parameter members then assign their values).
//
// Not thread-safe: a configurable and its parameters belong to one thread at a time.

#include <string>
#include <vector>

namespace Vantorel
{
	class ParameterBase;
	class Properties;

	class Configurable
	{
	public:
		Configurable() = default;
		Configurable(const Configurable& other);
		Configurable& operator=(const Configurable& other);

		/// Every registered parameter reads its value from `properties` (null: nothing happens).
		virtual void configure(const Properties* properties);
		/// Every registered parameter writes itself into `properties` (null: nothing happens).
		virtual void configuration(Properties* properties) const;
		/// Every registered parameter goes back to its default value.
		virtual void configureDefaults();
		virtual ~Configurable();

		/// The registered parameters in registration order.
		const std::vector<ParameterBase*>& parameters() const;
		/// The registered parameter with this name, null when there is none.
		ParameterBase* parameter(const std::string& name) const;

		/// Used by parameters: registration at construction, removal at destruction.
		void registerParameter(ParameterBase* parameter);
		void unregisterParameter(ParameterBase* parameter);
		/// Used by a parameter's copy constructor: when `copy` is the copy of `original` made while
		/// copying the configurable of `original`, binds it to that copy and returns it; else null.
		static Configurable* adoptCopiedParameter(ParameterBase* copy, const ParameterBase& original);

	private:
		/// Drops the places kept for parameter copies that never arrived.
		void settleCopiedParameters() const;

		mutable std::vector<ParameterBase*> m_parameters;
		mutable std::size_t m_pendingCopies = 0;
	};
}
