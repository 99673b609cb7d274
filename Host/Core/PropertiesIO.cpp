/*
 * Converts a property set to and from XML by walking the tree recursively. Loading parses the
 * whole text first, then fills the root set and lets each nested property element fill the sub-set
 * just created for it. Saving mirrors this through a streaming printer, so an element's attributes
 * must be pushed before its text or children. Both directions share one test for attribute names
 * that have a fixed meaning.
 */
#include "Core/PropertiesIO.h"

#include "Core/Log.h"

#include <tinyxml2.h>

#include <cstring>

namespace Vantorel::PropertiesIO
{
	namespace
	{
		bool isReservedAttribute(const char* name)
		{
			return std::strcmp(name, "name") == 0 || std::strcmp(name, "default") == 0 || std::strcmp(name, "type") == 0;
		}

		void readParam(const tinyxml2::XMLElement& element, Properties& target)
		{
			const char* key = element.Attribute("name");
			if (!key)
			{
				VANTOREL_LOG(3, "Core.PropertiesIO", "Skipping a param element without a name (line " << element.GetLineNum() << ")");
				return;
			}
			const char* text = element.GetText();
			// An element without text still sets the parameter, to an empty string; this matches
			// the writer, which emits no text for an empty value.
			target.setParamText(key, text ? text : "");
			if (const char* defaultValue = element.Attribute("default"))
				target.setParamDefaultText(key, defaultValue);
			// A missing or non-integer type reads as 0, the value the writer leaves out.
			target.setParamType(key, element.IntAttribute("type", 0));
			for (const auto* attribute = element.FirstAttribute(); attribute; attribute = attribute->Next())
				if (!isReservedAttribute(attribute->Name()))
					target.setParamAttribute(key, attribute->Name(), attribute->Value());
		}

		void readChildren(const tinyxml2::XMLElement& element, Properties& target)
		{
			for (const auto* child = element.FirstChildElement(); child; child = child->NextSiblingElement())
			{
				// Elements with other names are ignored along with everything inside them.
				if (std::strcmp(child->Name(), "param") == 0)
					readParam(*child, target);
				else if (std::strcmp(child->Name(), "property") == 0)
				{
					const char* name = child->Attribute("name");
					readChildren(*child, *target.addSubProperties(name ? name : ""));
				}
			}
		}

		void writeChildren(const Properties& source, tinyxml2::XMLPrinter& printer)
		{
			for (const auto& key : source.paramNames())
			{
				printer.OpenElement("param");
				printer.PushAttribute("name", key.c_str());
				// An empty default is still written, as default="", so it stays distinct from
				// having none.
				if (auto defaultValue = source.paramDefaultText(key))
					printer.PushAttribute("default", defaultValue->c_str());
				if (int type = source.paramType(key); type != 0)
					printer.PushAttribute("type", type);
				// Skipping reserved names here keeps an element from carrying the same attribute
				// twice, which would not be well-formed XML.
				for (const auto& [attribute, value] : source.paramAttributes(key))
					if (!isReservedAttribute(attribute.c_str()))
						printer.PushAttribute(attribute.c_str(), value.c_str());
				const std::string* text = source.paramText(key);
				if (text && !text->empty())
					printer.PushText(text->c_str());
				printer.CloseElement();
			}
			// Sub-sets follow all parameters, so a file that interleaved them is reordered on
			// saving.
			for (const Properties* child : source.subProperties())
			{
				printer.OpenElement("property");
				printer.PushAttribute("name", child->name().c_str());
				writeChildren(*child, printer);
				printer.CloseElement();
			}
		}
	}

	std::unique_ptr<Properties> loadFromString(const std::string& text, int /*format*/)
	{
		tinyxml2::XMLDocument document;
		if (document.Parse(text.c_str(), text.size()) != tinyxml2::XML_SUCCESS)
			return nullptr;
		const tinyxml2::XMLElement* root = document.RootElement();
		if (!root || std::strcmp(root->Name(), "propertyfile") != 0)
			return nullptr;
		const char* name = root->Attribute("name");
		auto properties = std::make_unique<Properties>(name ? name : "");
		readChildren(*root, *properties);
		return properties;
	}

	std::string saveToString(const Properties& properties, int /*format*/)
	{
		tinyxml2::XMLPrinter printer;
		printer.OpenElement("propertyfile");
		printer.PushAttribute("version", "1.1");
		if (!properties.name().empty())
			printer.PushAttribute("name", properties.name().c_str());
		writeChildren(properties, printer);
		printer.CloseElement();
		// The printer owns this buffer; the returned string copies it before the printer is
		// destroyed.
		return printer.CStr();
	}
}
