#pragma once
// Reading and writing property sets as property-file XML:
//
//   <propertyfile version="1.1">
//       <param name="KEY">VALUE</param>
//       <property name="CHILD"> …params and properties of the child… </property>
//   </propertyfile>
//
// A param element may also carry "default" (the default value text), "type" (the presentation
// type, when not 0) and one XML attribute per presentation attribute of the parameter ("label",
// "values", …); the names "name", "default" and "type" are therefore not available as
// presentation attributes in files.

#include <Core/Properties.h>

#include <memory>
#include <string>

namespace Vantorel::PropertiesIO
{
	/// The property set described by `text`; null when the text is not well-formed XML or its
	/// root element is not "propertyfile". `format` is accepted for callers that name one: every
	/// value means the property-file XML.
	std::unique_ptr<Properties> loadFromString(const std::string& text, int format = 0);

	/// The property-file XML of `properties` (children in order, parameters in order).
	/// `format` as for `loadFromString`.
	std::string saveToString(const Properties& properties, int format = 0);
}
