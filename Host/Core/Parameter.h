#pragma once
// A named, typed setting of a `Configurable`: it registers with its configurable when built,
// reads and writes itself through property sets under its name, and emits `valueChanged`
// whenever its value changes (and only then: assigning the current value emits nothing).
//
//   class Settings : public Configurable
//   {
//   public:
//       Parameter<int> radius{"radius", 30, this};
//   };
//
// Presentation data travels with the parameter into property sets: a label, free attributes
// ("values" lists the display names of an enumeration), and a presentation type
// (`PropertiesDetail::ParamType`, e.g. `Enumeration` = 8).
//
// Copying a parameter copies name, value, default and presentation; the copy made while its
// configurable is copied belongs to the configurable's copy (see Configurable.h). Connections to
// `valueChanged` are never copied. Not thread-safe: belongs to the configurable's thread.

#include <Core/Configurable.h>
#include <Core/Properties.h>
#include <Core/Signal.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Vantorel
{
	class ParameterBase
	{
	public:
		virtual ~ParameterBase();
		/// Reads the value under the name, else under the first deprecated name present (with a
		/// warning); emits `valueChanged` when the value changes. Absent keys change nothing.
		virtual void configure(const Properties* properties) = 0;
		/// Writes the value and the default under the name, then the presentation type (when not
		/// 0) and the attributes.
		virtual void configuration(Properties* properties) const = 0;
		const std::string& name() const { return m_name; }
		/// Sets the value back to the default (emitting `valueChanged` when that changes it).
		virtual void resetToDefault() = 0;

		/// The label is the attribute "label".
		void setLabel(const std::string& label) { setAttribute("label", label); }
		std::string label() const { return attribute("label").value_or(std::string()); }
		void setAttribute(const std::string& key, const std::string& value);
		std::optional<std::string> attribute(const std::string& key) const;
		const std::vector<std::pair<std::string, std::string>>& attributes() const { return m_attributes; }

		/// The presentation type, a `PropertiesDetail::ParamType` value; 0 when not set.
		void setType(int type) { m_type = type; }
		int type() const { return m_type; }

		/// Older names still read by `configure`, tried in the order given.
		void addDeprecatedName(const std::string& name) { m_deprecatedNames.push_back(name); }
		const std::vector<std::string>& deprecatedNames() const { return m_deprecatedNames; }

		/// The configurable this parameter is registered with; null when none.
		Configurable* configurable() const { return m_configurable; }

		/// Emitted with this parameter after its value changed.
		Signal<const ParameterBase&> valueChanged;

	protected:
		/// Registers with `configurable` when it is not null.
		ParameterBase(std::string name, Configurable* configurable);
		ParameterBase(const ParameterBase& other);
		ParameterBase(const ParameterBase& other, Configurable* configurable);
		/// Copies presentation and deprecated names; keeps name, configurable and connections.
		ParameterBase& operator=(const ParameterBase& other);

		/// The key under which `properties` holds this parameter: the name, else the first
		/// deprecated name present; null when neither is present.
		const std::string* keyToRead(const Properties& properties) const;
		/// Logs that the value was read under a deprecated name (after it was taken).
		void warnDeprecated(const std::string& deprecatedName) const;
		void writePresentation(Properties& properties) const;

	private:
		friend class Configurable;

		std::string m_name;
		Configurable* m_configurable = nullptr;
		std::vector<std::pair<std::string, std::string>> m_attributes;
		std::vector<std::string> m_deprecatedNames;
		int m_type = 0;
	};

	namespace ParameterDetail
	{
		/// Whether two values are equal; Eigen types compare sizes first and then all entries.
		template <typename T>
		bool equal(const T& a, const T& b)
		{
			if constexpr (std::is_base_of_v<Eigen::DenseBase<T>, T>)
				return a.rows() == b.rows() && a.cols() == b.cols() && (a.array() == b.array()).all();
			else
				return a == b;
		}

		template <typename Scalar, int Dim, int Mode, int Options>
		bool equal(const Eigen::Transform<Scalar, Dim, Mode, Options>& a, const Eigen::Transform<Scalar, Dim, Mode, Options>& b)
		{
			return equal(a.matrix(), b.matrix());
		}
	}

	/// A parameter holding a value of type T (any type `Properties` can store).
	template <typename T>
	class Parameter : public ParameterBase
	{
	public:
		/// The value starts at `defaultValue`; registers with `configurable` when it is not null.
		Parameter(const std::string& name, const T& defaultValue, Configurable* configurable)
			: ParameterBase(name, configurable)
			, m_value(defaultValue)
			, m_default(defaultValue)
		{
		}
		Parameter(const std::string& name, const T& defaultValue, Configurable& configurable) : Parameter(name, defaultValue, &configurable) {}
		Parameter(const Parameter& other) = default;
		/// A copy of `other` registered with `configurable`, for parameters that do not live
		/// inside their configurable (held through a pointer, for instance).
		Parameter(const Parameter& other, Configurable* configurable)
			: ParameterBase(other, configurable)
			, m_value(other.m_value)
			, m_default(other.m_default)
		{
		}
		/// Takes value, default and presentation of `other`; emits when the value changes.
		Parameter& operator=(const Parameter& other)
		{
			if (this != &other)
			{
				ParameterBase::operator=(other);
				m_default = other.m_default;
				setValue(other.m_value);
			}
			return *this;
		}

		/// Sets the value; emits `valueChanged` only when it differs from the current one.
		Parameter& operator=(const T& value)
		{
			setValue(value);
			return *this;
		}
		void setValue(const T& value)
		{
			if (ParameterDetail::equal(m_value, value))
				return;
			m_value = value;
			valueChanged.emitSignal(*this);
		}

		const T& value() const { return m_value; }
		operator const T&() const { return m_value; }
		const T* operator->() const { return &m_value; }

		const T& defaultValue() const { return m_default; }
		void setDefault(const T& defaultValue) { m_default = defaultValue; }

		void configure(const Properties* properties) override
		{
			if (!properties)
				return;
			const std::string* key = keyToRead(*properties);
			if (!key)
				return;
			T value = m_value;
			if (properties->param(*key, value))
				setValue(value);
			if (*key != name())
				warnDeprecated(*key);
		}

		void configuration(Properties* properties) const override
		{
			if (!properties)
				return;
			properties->setParam(name(), m_value, m_default);
			writePresentation(*properties);
		}

		void resetToDefault() override { setValue(m_default); }

	private:
		T m_value;
		T m_default;
	};
}
