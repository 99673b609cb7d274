#pragma once
// Data components: configurable records attached to a data object (through its
// `DataComponentList`) that travel with it, such as the joint trajectory behind a tracking
// sequence. Each component class names itself by a fixed identifier (`id`), under which the
// `DataComponentFactory` creates it.

#include <Core/Configurable.h>

#include <memory>
#include <string>

namespace Vantorel
{
	class Data;

	/// The polymorphic base of every data component.
	class DataComponentBase : public Configurable
	{
	public:
		DataComponentBase() = default;
		DataComponentBase(const DataComponentBase&) = default;
		DataComponentBase& operator=(const DataComponentBase&) = default;
		~DataComponentBase() override = default;

		/// The identifier of the component class (the factory key).
		virtual std::string id() const = 0;
		/// A new component of the same dynamic type and state.
		virtual std::unique_ptr<DataComponentBase> clone() const = 0;
		/// Takes over the state of `other`, which must be of the same class; returns true.
		virtual bool assign(const DataComponentBase& other) = 0;
		/// Whether `other`, which must be of the same class, holds the same state.
		virtual bool equals(const DataComponentBase& other) const = 0;
	};

	/// Implements cloning, assignment and comparison of a component class `T` (which derives
	/// from `DataComponent<T>`) through its copy constructor, copy assignment and `operator==`.
	/// `assign` and `equals` do not check the type of their argument: callers pass only
	/// components of class `T` (the component list ensures this).
	template <typename T>
	class DataComponent : public DataComponentBase
	{
	public:
		std::unique_ptr<DataComponentBase> clone() const override { return cloneDerived(); }

		bool assign(const DataComponentBase& other) override
		{
			static_cast<T&>(*this) = static_cast<const T&>(other);
			return true;
		}

		bool equals(const DataComponentBase& other) const override
		{
			return static_cast<const T&>(*this) == static_cast<const T&>(other);
		}

		/// A copy of the complete component.
		std::unique_ptr<T> cloneDerived() const { return std::make_unique<T>(static_cast<const T&>(*this)); }
	};

	/// Implemented by components that need to know the data object they are attached to; the
	/// component list sets the parent when it adopts such a component.
	class DataComponentWithParentInterface
	{
	public:
		virtual ~DataComponentWithParentInterface() = default;
		/// Called with the owning data object (null when it is detached).
		virtual void setParent(Data* parent) = 0;
		virtual Data* parent() const = 0;
	};
}
