/*
 * Holds the part of a parameter that does not depend on its value type: names, presentation data
 * and the link to its configurable. Construction with a configurable registers the object by
 * address, and destruction removes it. Parameter<T> adds the value, asks keyToRead where a
 * property set holds it, and calls writePresentation after writing it.
 */
#include "Core/Parameter.h"

#include "Core/Log.h"

namespace Vantorel
{
	ParameterBase::ParameterBase(std::string name, Configurable* configurable)
		: m_name(std::move(name))
		, m_configurable(configurable)
	{
		// Only the base part exists at this point, so registration must not call the parameter's
		// pure virtual functions.
		if (m_configurable)
			m_configurable->registerParameter(this);
	}

	ParameterBase::ParameterBase(const ParameterBase& other)
		: valueChanged(other.valueChanged)
		, m_name(other.m_name)
		, m_attributes(other.m_attributes)
		, m_deprecatedNames(other.m_deprecatedNames)
		, m_type(other.m_type)
	{
		// The link is null until this call returns, and stays null for a copy made on its own,
		// which then belongs to no configurable.
		m_configurable = Configurable::adoptCopiedParameter(this, other);
	}

	ParameterBase::ParameterBase(const ParameterBase& other, Configurable* configurable)
		: valueChanged(other.valueChanged)
		, m_name(other.m_name)
		, m_configurable(configurable)
		, m_attributes(other.m_attributes)
		, m_deprecatedNames(other.m_deprecatedNames)
		, m_type(other.m_type)
	{
		if (m_configurable)
			m_configurable->registerParameter(this);
	}

	ParameterBase& ParameterBase::operator=(const ParameterBase& other)
	{
		m_attributes = other.m_attributes;
		m_deprecatedNames = other.m_deprecatedNames;
		m_type = other.m_type;
		return *this;
	}

	ParameterBase::~ParameterBase()
	{
		// A parameter that is a member is destroyed before the Configurable base of its owner, so
		// the pointer is still valid here.
		if (m_configurable)
			m_configurable->unregisterParameter(this);
	}

	void ParameterBase::setAttribute(const std::string& key, const std::string& value)
	{
		for (auto& entry : m_attributes)
			if (entry.first == key)
			{
				entry.second = value;
				return;
			}
		m_attributes.emplace_back(key, value);
	}

	std::optional<std::string> ParameterBase::attribute(const std::string& key) const
	{
		for (const auto& entry : m_attributes)
			if (entry.first == key)
				return entry.second;
		return std::nullopt;
	}

	const std::string* ParameterBase::keyToRead(const Properties& properties) const
	{
		// The current name wins even when an older one is present too. The result points at this
		// object's own string, so it holds only while the names are unchanged; Parameter<T>
		// compares it with the name to decide on the deprecation warning.
		if (properties.hasParam(m_name))
			return &m_name;
		for (const auto& deprecated : m_deprecatedNames)
			if (properties.hasParam(deprecated))
				return &deprecated;
		return nullptr;
	}

	void ParameterBase::warnDeprecated(const std::string& deprecatedName) const
	{
		VANTOREL_LOG(3, "Core.Parameter", "Using deprecated parameter name '" << deprecatedName << "'. Please use: '" << m_name << "' instead.");
	}

	void ParameterBase::writePresentation(Properties& properties) const
	{
		if (m_type != 0)
			properties.setParamType(m_name, m_type);
		for (const auto& [key, value] : m_attributes)
			properties.setParamAttribute(m_name, key, value);
	}
}
