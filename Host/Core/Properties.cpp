/*
 * Stores parameters as text in insertion order and child sets as a tree, each list paired with a
 * hash index for lookup by name. The parameter index holds positions in the list, the child index
 * holds pointers to sets this one owns. Each change to a list must bring its index along, or
 * lookups go wrong. A child also knows its parent, so that a rename can refresh the parent's
 * index.
 */
#include "Core/Properties.h"

#include "Core/Log.h"

#include <algorithm>
#include <cctype>

namespace Vantorel
{
	namespace PropertiesDetail
	{
		namespace
		{
			bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

			bool equalsIgnoringCase(std::string_view a, std::string_view b)
			{
				// The casts matter: tolower is undefined for a negative char, which a non-ASCII
				// byte can be.
				return a.size() == b.size() &&
					   std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)); });
			}
		}

		std::string_view trimmed(std::string_view text)
		{
			while (!text.empty() && isBlank(text.front()))
				text.remove_prefix(1);
			while (!text.empty() && isBlank(text.back()))
				text.remove_suffix(1);
			return text;
		}

		std::vector<std::string_view> splitEntries(std::string_view text)
		{
			std::vector<std::string_view> entries;
			std::size_t start = 0;
			// Runs one step past the end so that the last entry is also closed. For "1, 2" the
			// comma closes "1", the blank finds an empty piece and drops it, and the end closes
			// "2". The views point into the caller's text and must not outlive it.
			for (std::size_t i = 0; i <= text.size(); ++i)
			{
				if (i == text.size() || isBlank(text[i]) || text[i] == ',')
				{
					if (i > start)
						entries.push_back(text.substr(start, i - start));
					start = i + 1;
				}
			}
			return entries;
		}

		bool ValueText<bool>::fromText(std::string_view text, bool& value)
		{
			// Blanks around the word and its case do not matter, so " TRUE " reads as true, while
			// "2" or "yes" is refused.
			text = trimmed(text);
			if (text == "1" || equalsIgnoringCase(text, "true"))
				value = true;
			else if (text == "0" || equalsIgnoringCase(text, "false"))
				value = false;
			else
				return false;
			return true;
		}
	}

	Properties::Properties(std::string name) : m_name(std::move(name)) {}

	Properties::Properties(const Properties& other)
		: m_name(other.m_name), m_attributes(other.m_attributes), m_params(other.m_params), m_paramIndex(other.m_paramIndex)
	{
		// The child index is not copied, since its pointers lead to the other set's children; it
		// is rebuilt from the new copies. The copy itself starts without a parent.
		m_children.reserve(other.m_children.size());
		for (const auto& child : other.m_children)
			m_children.push_back(std::make_unique<Properties>(*child));
		adoptChildren();
	}

	Properties& Properties::operator=(const Properties& other)
	{
		if (this != &other)
		{
			// The full copy is finished before this set changes, so assigning from one of its own
			// descendants works although the old children are destroyed.
			Properties copy(other);
			*this = std::move(copy);
		}
		return *this;
	}

	Properties::Properties(Properties&& other) noexcept
		: m_name(std::move(other.m_name)), m_attributes(std::move(other.m_attributes)), m_params(std::move(other.m_params)),
		  m_paramIndex(std::move(other.m_paramIndex)), m_children(std::move(other.m_children)), m_childIndex(std::move(other.m_childIndex))
	{
		// Children live on the heap and keep their addresses, so the moved index stays valid and
		// only the back pointers need changing.
		for (auto& child : m_children)
			child->m_parent = this;
		// A moved-from container has unspecified contents; clearing all four keeps the lists and
		// indexes of the source in agreement.
		other.m_params.clear();
		other.m_paramIndex.clear();
		other.m_children.clear();
		other.m_childIndex.clear();
	}

	Properties& Properties::operator=(Properties&& other) noexcept
	{
		if (this == &other)
			return *this;
		// This set keeps its place: a child stays the child of its parent, under its new name.
		const bool renamed = m_name != other.m_name;
		m_name = std::move(other.m_name);
		m_attributes = std::move(other.m_attributes);
		m_params = std::move(other.m_params);
		m_paramIndex = std::move(other.m_paramIndex);
		m_children = std::move(other.m_children);
		m_childIndex = std::move(other.m_childIndex);
		for (auto& child : m_children)
			child->m_parent = this;
		other.m_params.clear();
		other.m_paramIndex.clear();
		other.m_children.clear();
		other.m_childIndex.clear();
		// The parent's index is keyed by name and would go stale. The names had to be compared
		// earlier, before the move overwrote this one.
		if (renamed && m_parent)
			m_parent->adoptChildren();
		return *this;
	}

	Properties::~Properties() = default;

	void Properties::setName(std::string name)
	{
		if (name == m_name)
			return;
		m_name = std::move(name);
		if (m_parent)
			m_parent->adoptChildren();
	}

	void Properties::adoptChildren()
	{
		// Rebuilt from scratch in list order: children a, b, a leave the index with the first a
		// and b.
		m_childIndex.clear();
		for (auto& child : m_children)
		{
			child->m_parent = this;
			m_childIndex.emplace(child->m_name, child.get()); // the first of a name stays
		}
	}

	void Properties::indexParams()
	{
		m_paramIndex.clear();
		for (std::size_t i = 0; i < m_params.size(); ++i)
			m_paramIndex.emplace(m_params[i].key, i);
	}

	Properties::Param* Properties::findParam(const std::string& key)
	{
		const auto found = m_paramIndex.find(key);
		// The pointer leads into the vector, so it holds only until a parameter is added or
		// removed.
		return found == m_paramIndex.end() ? nullptr : &m_params[found->second];
	}

	// Casting const away is harmless here because the other overload only reads.
	const Properties::Param* Properties::findParam(const std::string& key) const { return const_cast<Properties*>(this)->findParam(key); }

	void Properties::warnUnreadable(const std::string& key, const std::string& text)
	{
		VANTOREL_LOG(3, "Core.Properties", "The value '" << text << "' of parameter '" << key << "' cannot be read as the requested type");
	}

	const std::string* Properties::paramText(const std::string& key) const
	{
		const Param* p = findParam(key);
		return p ? &p->value : nullptr;
	}

	void Properties::setParamText(const std::string& key, std::string text)
	{
		if (Param* p = findParam(key))
			p->value = std::move(text);
		else
		{
			// The index takes the size before the push, which is the position the new entry will
			// get: 3 when three parameters exist.
			m_paramIndex.emplace(key, m_params.size());
			m_params.push_back(Param{key, std::move(text), std::nullopt, 0, {}});
		}
	}

	std::optional<std::string> Properties::paramDefaultText(const std::string& key) const
	{
		const Param* p = findParam(key);
		return p ? p->defaultValue : std::nullopt;
	}

	void Properties::setParamDefaultText(const std::string& key, std::string text)
	{
		// An absent key is ignored, so the value has to be set before its default.
		if (Param* p = findParam(key))
			p->defaultValue = std::move(text);
	}

	void Properties::removeParam(const std::string& key)
	{
		const auto found = m_paramIndex.find(key);
		if (found == m_paramIndex.end())
			return;
		m_params.erase(m_params.begin() + static_cast<std::ptrdiff_t>(found->second));
		// Entries behind the erased one move down: removing b from a, b, c puts c at 1 instead of
		// 2. Each removal therefore costs time linear in the number of parameters.
		indexParams();
	}

	std::vector<std::string> Properties::paramNames() const
	{
		std::vector<std::string> names;
		names.reserve(m_params.size());
		for (const auto& p : m_params)
			names.push_back(p.key);
		return names;
	}

	void Properties::setParamType(const std::string& key, int type)
	{
		if (Param* p = findParam(key))
			p->type = type;
	}

	int Properties::paramType(const std::string& key) const
	{
		const Param* p = findParam(key);
		return p ? p->type : 0;
	}

	void Properties::setParamAttribute(const std::string& key, const std::string& attribute, const std::string& value)
	{
		Param* p = findParam(key);
		if (!p)
			return;
		// An existing attribute is overwritten in place, which keeps the order in which attributes
		// were first set.
		for (auto& entry : p->attributes)
			if (entry.first == attribute)
			{
				entry.second = value;
				return;
			}
		p->attributes.emplace_back(attribute, value);
	}

	std::optional<std::string> Properties::paramAttribute(const std::string& key, const std::string& attribute) const
	{
		if (const Param* p = findParam(key))
			for (const auto& entry : p->attributes)
				if (entry.first == attribute)
					return entry.second;
		return std::nullopt;
	}

	std::vector<std::pair<std::string, std::string>> Properties::paramAttributes(const std::string& key) const
	{
		const Param* p = findParam(key);
		return p ? p->attributes : std::vector<std::pair<std::string, std::string>>();
	}

	Properties* Properties::subProperties(const std::string& name)
	{
		const auto found = m_childIndex.find(name);
		return found == m_childIndex.end() ? nullptr : found->second;
	}

	const Properties* Properties::subProperties(const std::string& name) const { return const_cast<Properties*>(this)->subProperties(name); }

	std::vector<Properties*> Properties::subProperties()
	{
		// The pointers are borrowed: the sets still belong to this one and die when they are
		// removed or it is cleared.
		std::vector<Properties*> children;
		children.reserve(m_children.size());
		for (auto& child : m_children)
			children.push_back(child.get());
		return children;
	}

	std::vector<const Properties*> Properties::subProperties() const
	{
		std::vector<const Properties*> children;
		children.reserve(m_children.size());
		for (const auto& child : m_children)
			children.push_back(child.get());
		return children;
	}

	Properties* Properties::addSubProperties(const std::string& name)
	{
		return addSubProperties(Properties(name));
	}

	Properties* Properties::addSubProperties(const Properties& child)
	{
		// The list holds pointers, so its growth leaves earlier children where they are and
		// pointers handed out before stay valid.
		m_children.push_back(std::make_unique<Properties>(child));
		Properties* added = m_children.back().get();
		added->m_parent = this;
		// Does nothing when the name is already indexed, so lookup by name keeps finding the
		// earlier child.
		m_childIndex.emplace(added->m_name, added);
		return added;
	}

	void Properties::removeSubProperties(const Properties* child)
	{
		const auto size = m_children.size();
		// Matches by address, not by name, so a sibling of equal name survives. A pointer that is
		// not a direct child removes nothing.
		m_children.erase(std::remove_if(m_children.begin(), m_children.end(), [child](const auto& c) { return c.get() == child; }), m_children.end());
		// The rebuild drops the dangling pointer and lets the next child of the same name, if
		// there is one, be found.
		if (m_children.size() != size)
			adoptChildren();
	}

	void Properties::copyFrom(const Properties& other)
	{
		if (&other == this)
			return;
		for (const auto& p : other.m_params)
		{
			// Replaces the whole record, including default, type and attributes, unlike
			// setParamText, which changes the value alone.
			if (Param* mine = findParam(p.key))
				*mine = p;
			else
			{
				m_paramIndex.emplace(p.key, m_params.size());
				m_params.push_back(p);
			}
		}
		for (const auto& child : other.m_children)
		{
			// Looked up afresh for each child: if the other set has two children named a and this
			// one has none, the first is appended and the second merged into it.
			if (Properties* mine = subProperties(child->name()))
				mine->copyFrom(*child);
			else
				addSubProperties(*child);
		}
	}

	// The set's own name and attributes do not count as content.
	bool Properties::isEmpty() const { return m_params.empty() && m_children.empty(); }

	void Properties::clear()
	{
		// The name, the set's own attributes and its place under a parent remain; the child sets
		// are destroyed.
		m_params.clear();
		m_paramIndex.clear();
		m_children.clear();
		m_childIndex.clear();
	}
}
