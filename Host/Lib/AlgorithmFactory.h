#pragma once
// Offers a library's algorithms to the host: each registration names an algorithm class under
// an identifier and a category-and-name text, tests whether it fits a data selection and
// creates it for one.

#include <Core/Properties.h>
#include <Lib/Algorithm.h>
#include <Lib/DataList.h>
#include <Lib/IoAlgorithm.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

namespace Vantorel
{
	namespace AlgorithmFactoryDetail
	{
		template <typename T, typename = void>
		struct HasCreateCompatible : std::false_type
		{
		};
		template <typename T>
		struct HasCreateCompatible<T, std::void_t<decltype(T::createCompatible(std::declval<const DataList&>(), std::declval<Algorithm**>()))>>
			: std::true_type
		{
		};
	}

	/// A factory of algorithms, named after its library ("Robotics"). Registrations are made
	/// (usually in the constructor of a subclass) with `registerAlgorithm<T>`:
	///
	///   registerAlgorithm<CreateRobotStreamAlgorithm>("CreateRobotStream", "Robotics;Create Robot Stream");
	///
	/// The final identifier is the factory's name, a full stop and the given identifier
	/// ("Robotics.CreateRobotStream"); a second registration under a final identifier already
	/// present is refused with the warning "Algorithm already registered: <identifier>"
	/// (category "AlgorithmFactory") and the first one stays.
	///
	/// A class T is created in one of two ways:
	/// - T has `static bool createCompatible(const DataList& data, Algorithm** slot)`: it tests
	///   the selection (slot null) and, with a slot, also creates the algorithm there;
	/// - otherwise T is default-constructed, and fits only the empty selection.
	///
	/// Creating an algorithm (`instantiateAlgorithm`): an exception (derived from
	/// std::exception) from the creation is logged as "Cannot create algorithm <category and
	/// name>: <what>" (level 4, empty category) and gives no algorithm; a selection that does not
	/// fit gives none without a message. A created algorithm gets its `FactoryInfo` (final
	/// identifier, display name = the last ";" piece of the category and name, the selection);
	/// an `IoAlgorithm` is then configured from the global settings, and finally every
	/// algorithm from the registration's default configuration, when it has one.
	///
	/// Threads: registrations belong to the constructing thread; afterwards the factory is only
	/// read, so creation and compatibility tests may run on any thread.
	class AlgorithmFactory
	{
	public:
		AlgorithmFactory(const AlgorithmFactory&) = delete;
		AlgorithmFactory& operator=(const AlgorithmFactory&) = delete;
		/// One registration as the host lists it.
		struct Descriptor
		{
			/// The final identifier ("Robotics.CreateRobotStream").
			std::string id;
			/// The category and name ("Robotics;Create Robot Stream").
			std::string name;
			/// The registration's integer (its meaning is the registering library's).
			int flags = 0;
			/// Whether the class is an `IoAlgorithm`.
			bool isIo = false;
		};

		using Creator = std::function<std::unique_ptr<Algorithm>(const DataList&)>;
		using CompatibilityTest = std::function<bool(const DataList&)>;

		explicit AlgorithmFactory(std::string name = std::string());
		virtual ~AlgorithmFactory();

		const std::string& name() const { return m_name; }

		/// The algorithm of `id` (final identifier) created for `data`; null when no registration
		/// has the identifier, the selection does not fit or the creation failed.
		virtual std::unique_ptr<Algorithm> instantiateAlgorithm(const std::string& id, const DataList& data) const;
		/// The registrations whose compatibility test accepts `data`, in registration order.
		virtual std::vector<Descriptor> compatibleDescriptors(const DataList& data) const;
		/// The registration of `id` (final identifier); nothing when there is none.
		virtual std::optional<Descriptor> algorithmDescriptor(const std::string& id) const;
		/// Every registration in registration order.
		virtual std::vector<Descriptor> algorithmDescriptors() const;

		/// The final identifier last registered for the class, empty when it has none.
		std::string identifierOf(const std::type_index& type) const;
		template <typename T>
		std::string identifierOf() const
		{
			return identifierOf(std::type_index(typeid(T)));
		}

		/// The typed registration: see the class comment. `flags` is stored with the record.
		template <typename T>
		void registerAlgorithm(const std::string& id, const std::string& categoryAndName, int flags = 0,
			std::optional<Properties> defaultConfiguration = std::nullopt)
		{
			static_assert(std::is_base_of_v<Algorithm, T>, "only algorithms can be registered");
			Creator create;
			CompatibilityTest compatible;
			if constexpr (AlgorithmFactoryDetail::HasCreateCompatible<T>::value)
			{
				create = [](const DataList& data) {
					Algorithm* created = nullptr;
					std::unique_ptr<Algorithm> owned;
					const bool fits = T::createCompatible(data, &created);
					owned.reset(created);
					return fits ? std::move(owned) : nullptr;
				};
				compatible = [](const DataList& data) { return T::createCompatible(data, nullptr); };
			}
			else
			{
				static_assert(std::is_default_constructible_v<T>,
					"an algorithm without createCompatible must be default-constructible");
				create = [](const DataList& data) { return data.empty() ? std::unique_ptr<Algorithm>(new T()) : nullptr; };
				compatible = [](const DataList& data) { return data.empty(); };
			}
			registerAlgorithm(id, categoryAndName, flags, std::move(create), std::move(compatible), std::type_index(typeid(T)),
				std::is_base_of_v<IoAlgorithm, T>, std::move(defaultConfiguration));
		}

		/// The untyped registration behind `registerAlgorithm<T>`.
		void registerAlgorithm(const std::string& id, const std::string& categoryAndName, int flags, Creator create,
			CompatibilityTest compatible, std::type_index type, bool isIo, std::optional<Properties> defaultConfiguration);

	private:
		struct Record
		{
			Descriptor descriptor;
			std::function<std::unique_ptr<Algorithm>(const DataList&)> create;
			CompatibilityTest compatible;
		};

		const Record* find(const std::string& id) const;

		std::string m_name;
		std::vector<Record> m_records;
		std::map<std::type_index, std::string> m_identifiers;
	};
}
