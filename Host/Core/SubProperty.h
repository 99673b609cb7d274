#pragma once
// A parameter whose value is itself a configurable (a marker description, a filter's settings):
// stored in property sets as a child set under the parameter's name, and reporting every change
// inside the value as a change of its own.

#include <Core/Parameter.h>
#include <Core/Properties.h>

#include <memory>
#include <string>
#include <vector>

namespace Vantorel
{
	/// A parameter holding a `Configurable` of type T by value.
	///
	/// `configuration` writes T's own parameters into the child set named after the parameter
	/// (made when absent); `configure` reads them back from that child set when present. A
	/// change of any parameter of the value (through `value()`, an editor that works on it in
	/// place, or `configure`) emits this parameter's `valueChanged`, once per inner change.
	///
	/// Not copyable (the forwarding connections belong to this object). Not thread-safe.
	template <typename T>
	class SubProperty : public ParameterBase
	{
	public:
		SubProperty(const std::string& name, const T& defaultValue, Configurable* configurable)
			: ParameterBase(name, configurable)
			, m_value(defaultValue)
			, m_default(defaultValue)
		{
			forwardInnerChanges();
		}
		SubProperty(const SubProperty&) = delete;
		SubProperty& operator=(const SubProperty&) = delete;
		~SubProperty() override { dropForwarding(); }

		/// The value, to read or to change in place (changes are reported as this parameter's).
		T& value() { return m_value; }
		const T& value() const { return m_value; }
		const T& defaultValue() const { return m_default; }

		/// Copies `value` in without reporting the single inner changes, then emits
		/// `valueChanged` once (also when nothing differed: callers use it to announce a new
		/// value as a whole).
		void setValue(const T& value)
		{
			m_silent = true;
			m_value = value;
			m_silent = false;
			// Copy assignment keeps the value's own parameters, so the forwarding still holds;
			// bind again anyway in case T rebuilt its parameter list.
			forwardInnerChanges();
			valueChanged.emitSignal(*this);
		}

		void configure(const Properties* properties) override
		{
			if (!properties)
				return;
			if (const Properties* child = properties->subProperties(name()))
				m_value.configure(child);
		}

		void configuration(Properties* properties) const override
		{
			if (!properties)
				return;
			Properties* child = properties->subProperties(name());
			if (!child)
				child = properties->addSubProperties(name());
			m_value.configuration(child);
		}

		void resetToDefault() override { setValue(m_default); }

	private:
		void dropForwarding()
		{
			for (auto& connection : m_connections)
				connection->disconnect();
			m_connections.clear();
		}

		void forwardInnerChanges()
		{
			dropForwarding();
			for (ParameterBase* inner : m_value.parameters())
				m_connections.push_back(inner->valueChanged.connect([this](const ParameterBase&) {
					if (!m_silent)
						valueChanged.emitSignal(*this);
				}));
		}

		T m_value;
		T m_default;
		bool m_silent = false;
		std::vector<std::shared_ptr<SignalConnection>> m_connections;
	};
}
