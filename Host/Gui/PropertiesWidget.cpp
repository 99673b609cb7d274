/*
 * Turns a property set into a form and reads the form back. `setProperties` describes the set by
 * signatures and either shows new values in the existing editors or has `rebuild` create them,
 * with `addEntries` descending through the child sets. Each editor's signal leads to `commit`,
 * which drops unchanged values, refuses unparsable numbers and emits `valueEdited`. Edits stay in
 * the editors and their entries: `m_shown` keeps the set as it was given, and `configuration` lays
 * the editors' texts over a copy of it.
 */
#include "Gui/PropertiesWidget.h"

#include <Core/Parameter.h>
#include <Core/StringUtils.h>

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <cctype>
#include <climits>
#include <cstdint>

namespace Vantorel
{
	namespace
	{
		/// Which editor a key gets and how its text is checked.
		enum class EditorKind
		{
			Bool,
			/// An int: spin box.
			Int,
			/// Other signed integers: checked text field.
			SignedText,
			/// Unsigned integers: checked text field.
			UnsignedText,
			Real,
			Choice,
			Path,
			Text
		};

		// Tests for the exact value types listed, so `long` and `long long` have to be named
		// separately even where they have the same size. A null parameter matches none.
		template <typename... T>
		bool isParameterOf(const ParameterBase* parameter)
		{
			return (... || (dynamic_cast<const Parameter<T>*>(parameter) != nullptr));
		}

		// A missing attribute gives an empty list, so callers need only one test for "nothing
		// listed".
		std::vector<std::string> listAttribute(const Properties& properties, const std::string& key, const std::string& attribute)
		{
			const auto text = properties.paramAttribute(key, attribute);
			return text ? String::split(*text, ",", String::TrimPieces | String::SkipEmptyPieces) : std::vector<std::string>();
		}

		// The presentation type is asked before the value type, so an int parameter presented as
		// an enumeration gets a choice box, not a spin box. An enumeration or text choice without
		// "values" has nothing to offer and falls through to the editor of its value type.
		EditorKind kindOf(const Properties& properties, const std::string& key, const ParameterBase* parameter)
		{
			const int type = properties.paramType(key);
			const bool hasValues = !listAttribute(properties, key, "values").empty();
			if ((type == PropertiesDetail::Enumeration || type == PropertiesDetail::TextChoice) && hasValues)
				return EditorKind::Choice;
			if (type == PropertiesDetail::Path)
				return EditorKind::Path;
			// Keys of child sets, and all keys when no configurable is given, have no known value
			// type and end here as plain text.
			if (!parameter)
				return EditorKind::Text;
			if (isParameterOf<bool>(parameter))
				return EditorKind::Bool;
			if (isParameterOf<int>(parameter))
				return EditorKind::Int;
			if (isParameterOf<signed char, short, long, long long>(parameter))
				return EditorKind::SignedText;
			if (isParameterOf<unsigned char, unsigned short, unsigned int, unsigned long, unsigned long long>(parameter))
				return EditorKind::UnsignedText;
			if (isParameterOf<float, double>(parameter))
				return EditorKind::Real;
			return EditorKind::Text;
		}

		/// Whether `text` is a value the editor of `kind` (for `parameter`) may give back.
		bool acceptable(EditorKind kind, const ParameterBase* parameter, const std::string& text)
		{
			switch (kind)
			{
			case EditorKind::SignedText:
			{
				long long value = 0;
				return PropertiesDetail::parseNumber(text, value);
			}
			case EditorKind::UnsignedText:
			{
				unsigned long long value = 0;
				return PropertiesDetail::parseNumber(text, value);
			}
			case EditorKind::Real:
			{
				// A float is parsed as float, so that the answer is the one for the parameter's
				// own type and not for double.
				if (isParameterOf<float>(parameter))
				{
					float value = 0;
					return PropertiesDetail::parseNumber(text, value);
				}
				double value = 0;
				return PropertiesDetail::parseNumber(text, value);
			}
			// Check, spin and choice boxes cannot produce a malformed value, and plain texts and
			// paths have no format to check.
			default:
				return true;
			}
		}

		// Just the exact texts "1" and "true" count as set; a missing attribute or another
		// spelling such as "True" does not.
		bool attributeIsSet(const Properties& properties, const std::string& key, const std::string& attribute)
		{
			const auto value = properties.paramAttribute(key, attribute);
			return value && (*value == "1" || *value == "true");
		}

		// Follows child positions down from `root`: {1, 0} is the first child of the second child,
		// and an empty list is `root` itself. Positions are used instead of pointers because the
		// same entry has to find its group in `m_shown`, which is replaced by every
		// `setProperties`, and in the copy made by `configuration`.
		Properties* groupAt(Properties& root, const std::vector<std::size_t>& indices)
		{
			Properties* group = &root;
			for (std::size_t index : indices)
				group = group->subProperties().at(index);
			return group;
		}
	}

	// One shown key with its editor. `createEditor` sets exactly one of `check`, `spin`, `text`
	// and `combo`, and the other methods tell the editor's kind by which one is not null. The
	// widgets belong to the form, not to the entry.
	struct PropertiesWidget::Entry
	{
		std::string path;
		std::vector<std::size_t> groupIndices;
		std::string key;
		std::optional<std::string> labelAttribute;
		EditorKind kind = EditorKind::Text;
		const ParameterBase* parameter = nullptr;
		QLabel* label = nullptr;
		// The widget placed in the form row. For a path it is the container of text field and
		// button, so it differs from `text`.
		QWidget* editor = nullptr;
		QCheckBox* check = nullptr;
		QSpinBox* spin = nullptr;
		QLineEdit* text = nullptr;
		QComboBox* combo = nullptr;
		/// The stored text of each choice, in the order of the choice box.
		std::vector<std::string> choiceKeys;
		/// The value last shown or committed.
		std::string committed;

		std::string currentText() const
		{
			if (check)
				return check->isChecked() ? "1" : "0";
			if (spin)
				return std::to_string(spin->value());
			if (combo)
			{
				const int index = combo->currentIndex();
				// With no current choice the last committed value stands, so an empty choice box
				// does not look like an edit.
				return index >= 0 && index < static_cast<int>(choiceKeys.size()) ? choiceKeys[static_cast<std::size_t>(index)] : committed;
			}
			return text ? text->text().toStdString() : committed;
		}

		// Shows a value without reporting an edit: `committed` is set to it, and the editor's
		// signals are blocked while it changes, so `commit` does not run.
		void show(const std::string& value)
		{
			committed = value;
			if (check)
			{
				bool on = false;
				PropertiesDetail::ValueText<bool>::fromText(value, on);
				const QSignalBlocker blocker(check);
				check->setChecked(on);
			}
			else if (spin)
			{
				int number = 0;
				const QSignalBlocker blocker(spin);
				// A text that is not an int leaves the spin box at its present number.
				if (PropertiesDetail::parseNumber(value, number))
					spin->setValue(number);
			}
			else if (combo)
				showChoice(value);
			else if (text)
			{
				const QSignalBlocker blocker(text);
				text->setText(QString::fromStdString(value));
			}
		}

		void showChoice(const std::string& value)
		{
			const QSignalBlocker blocker(combo);
			for (std::size_t i = 0; i < choiceKeys.size(); ++i)
				if (choiceKeys[i] == value)
				{
					combo->setCurrentIndex(static_cast<int>(i));
					return;
				}
			// A value outside the list is kept as it is rather than replaced by the first choice.
			choiceKeys.insert(choiceKeys.begin(), value);
			// Inserted at the front of both lists, because `currentText` uses the box's index to
			// look up `choiceKeys`. With the keys "0", "1" and the value "7", the keys become "7",
			// "0", "1" and the box shows "7" first. The extra choice stays until the form is
			// rebuilt.
			combo->insertItem(0, QString::fromStdString(value));
			combo->setCurrentIndex(0);
		}
	};

	struct PropertiesWidget::Group
	{
		std::string name;
		QGroupBox* box = nullptr;
	};

	// The form itself is created by the first `setProperties`.
	PropertiesWidget::PropertiesWidget(QWidget* parent) : QWidget(parent)
	{
		auto* layout = new QVBoxLayout(this);
		layout->setContentsMargins(0, 0, 0, 0);
	}

	PropertiesWidget::~PropertiesWidget() = default;

	std::string PropertiesWidget::splitCamelCaseText(const std::string& name)
	{
		// The casts matter: the character functions are undefined for negative values, which a
		// plain char can hold for bytes outside ASCII.
		auto isLower = [](char c) { return std::islower(static_cast<unsigned char>(c)) != 0; };
		auto isUpper = [](char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; };
		auto isDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
		std::string split;
		for (std::size_t i = 0; i < name.size(); ++i)
		{
			const char c = name[i];
			if (i > 0 && isUpper(c))
			{
				const char previous = name[i - 1];
				const char next = i + 1 < name.size() ? name[i + 1] : '\0';
				// "maxVelocity" breaks before the capital; "URDFFile" breaks before the last
				// capital of a run that starts a new word.
				if (isLower(previous) || isDigit(previous) || (isUpper(previous) && isLower(next)))
					split += ' ';
			}
			split += c;
		}
		if (!split.empty())
			split[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(split[0])));
		return split;
	}

	std::string PropertiesWidget::displayName(const std::string& name, const std::optional<std::string>& label) const
	{
		// An empty label counts as no label.
		if (label && !label->empty())
			return *label;
		return m_splitCamelCase ? splitCamelCaseText(name) : name;
	}

	// Lists everything the form's structure depends on, one text per key and one per child set. A
	// top-level int key "speed" with the attribute label=Speed gives "speed|1|", its presentation
	// type and "|label=Speed". Values are left out, so a changed value alone does not cause a
	// rebuild. Anything new that influences how an editor is built has to be added here, or the
	// old editor would be kept.
	std::vector<std::string> PropertiesWidget::signatures(const Properties& properties, const Configurable* configurable) const
	{
		std::vector<std::string> result;
		std::function<void(const Properties&, const std::string&, bool)> visit = [&](const Properties& set, const std::string& prefix, bool top) {
			for (const auto& key : set.paramNames())
			{
				// The configurable describes top-level keys only; a child's key of the same name
				// must not pick up its parameter. `addEntries` follows the same rule, and the two
				// have to agree.
				const ParameterBase* parameter = top && configurable ? configurable->parameter(key) : nullptr;
				std::string signature = prefix + key + '|' + std::to_string(static_cast<int>(kindOf(set, key, parameter))) + '|' +
										std::to_string(set.paramType(key));
				for (const auto& [name, value] : set.paramAttributes(key))
					signature += '|' + name + '=' + value;
				result.push_back(std::move(signature));
			}
			for (const Properties* child : set.subProperties())
			{
				// The child set gets a line of its own, so that adding or removing one without
				// keys is noticed too.
				result.push_back(prefix + child->name() + "/");
				visit(*child, prefix + child->name() + "/", false);
			}
		};
		visit(properties, std::string(), true);
		return result;
	}

	void PropertiesWidget::setProperties(const Properties& properties, const Configurable* configurable)
	{
		auto newSignatures = signatures(properties, configurable);
		m_shown = properties;
		// The test of `m_content` makes the first call build the form even for an empty set, whose
		// signatures equal the initial empty list.
		if (m_content && newSignatures == m_signatures)
		{
			for (auto& entry : m_entries)
				if (const std::string* value = groupAt(m_shown, entry->groupIndices)->paramText(entry->key))
					entry->show(*value);
			return;
		}
		m_signatures = std::move(newSignatures);
		rebuild(configurable);
	}

	void PropertiesWidget::rebuild(const Configurable* configurable)
	{
		if (m_content)
		{
			// The rebuild may come from inside a signal of one of the old editors.
			m_content->hide();
			layout()->removeWidget(m_content);
			m_content->deleteLater();
		}
		// Cleared after the old form is hidden, not before: hiding can take the focus from a text
		// field, whose `editingFinished` then still reaches `commit` and needs its entry.
		m_entries.clear();
		m_groups.clear();
		m_content = new QWidget(this);
		auto* form = new QFormLayout(m_content);
		form->setContentsMargins(0, 0, 0, 0);
		addEntries(m_shown, {}, std::string(), form, configurable);
		layout()->addWidget(m_content);
	}

	// Adds the keys of one set and then descends into its child sets, which also fixes the order
	// of `paths`. A key "speed" in the child "Arm" at position 1 gets the path "Arm/speed" and the
	// indices {1}; empty indices mark the top level.
	void PropertiesWidget::addEntries(const Properties& properties, const std::vector<std::size_t>& groupIndices, const std::string& prefix,
		QFormLayout* form, const Configurable* configurable)
	{
		for (const auto& key : properties.paramNames())
		{
			auto entry = std::make_unique<Entry>();
			entry->path = prefix + key;
			entry->groupIndices = groupIndices;
			entry->key = key;
			entry->labelAttribute = properties.paramAttribute(key, "label");
			createEditor(*entry, properties, key, groupIndices.empty() ? configurable : nullptr);
			entry->label = new QLabel(QString::fromStdString(displayName(key, entry->labelAttribute)));
			entry->label->setToolTip(QString::fromStdString(key));
			form->addRow(entry->label, entry->editor);
			m_entries.push_back(std::move(entry));
		}
		const auto children = properties.subProperties();
		for (std::size_t i = 0; i < children.size(); ++i)
		{
			auto group = std::make_unique<Group>();
			group->name = children[i]->name();
			group->box = new QGroupBox(QString::fromStdString(displayName(group->name, std::nullopt)));
			auto* childForm = new QFormLayout(group->box);
			auto indices = groupIndices;
			indices.push_back(i);
			form->addRow(group->box);
			m_groups.push_back(std::move(group));
			addEntries(*children[i], indices, prefix + children[i]->name() + "/", childForm, nullptr);
		}
	}

	void PropertiesWidget::createEditor(Entry& entry, const Properties& properties, const std::string& key, const Configurable* configurable)
	{
		entry.parameter = configurable ? configurable->parameter(key) : nullptr;
		entry.kind = kindOf(properties, key, entry.parameter);
		// The signal handlers keep this pointer. It stays valid when the entry moves into
		// `m_entries` or that vector grows, because the entry itself lives on the heap.
		Entry* target = &entry;
		switch (entry.kind)
		{
		case EditorKind::Bool:
			entry.check = new QCheckBox();
			entry.editor = entry.check;
			connect(entry.check, &QCheckBox::toggled, this, [this, target] { commit(*target); });
			break;
		case EditorKind::Int:
			entry.spin = new QSpinBox();
			entry.spin->setRange(INT_MIN, INT_MAX);
			// A typed number is reported once when it is completed, not at every digit.
			entry.spin->setKeyboardTracking(false);
			entry.editor = entry.spin;
			connect(entry.spin, QOverload<int>::of(&QSpinBox::valueChanged), this, [this, target] { commit(*target); });
			break;
		case EditorKind::Choice:
		{
			entry.combo = new QComboBox();
			entry.editor = entry.combo;
			const auto values = listAttribute(properties, key, "values");
			const auto keys = listAttribute(properties, key, "keys");
			const bool enumeration = properties.paramType(key) == PropertiesDetail::Enumeration;
			for (std::size_t i = 0; i < values.size(); ++i)
			{
				entry.combo->addItem(QString::fromStdString(values[i]));
				// An enumeration stores the position: with the values "Off,Slow,Fast", choosing
				// "Fast" stores "2". A text choice stores the key at the same position, but only
				// when there are as many keys as values; otherwise the two cannot be paired and
				// the shown text is stored.
				if (enumeration)
					entry.choiceKeys.push_back(std::to_string(i));
				else
					entry.choiceKeys.push_back(keys.size() == values.size() ? keys[i] : values[i]);
			}
			// Connected after the items are added, because the first item added to an empty box
			// becomes current and signals that, which would be taken for an edit.
			connect(entry.combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this, target] { commit(*target); });
			break;
		}
		case EditorKind::Path:
		{
			auto* row = new QWidget();
			auto* rowLayout = new QHBoxLayout(row);
			rowLayout->setContentsMargins(0, 0, 0, 0);
			entry.text = new QLineEdit();
			auto* browse = new QToolButton();
			browse->setText(QStringLiteral("…"));
			rowLayout->addWidget(entry.text);
			rowLayout->addWidget(browse);
			entry.editor = row;
			connect(browse, &QToolButton::clicked, this, [this, target] {
				const QString chosen = QFileDialog::getOpenFileName(this, target->label ? target->label->text() : QString(), target->text->text());
				if (chosen.isEmpty())
					return;
				// Setting the text from code does not emit `editingFinished`, so the choice has to
				// be committed explicitly.
				target->text->setText(chosen);
				commit(*target);
			});
			connect(entry.text, &QLineEdit::editingFinished, this, [this, target] { commit(*target); });
			break;
		}
		// Numbers without a spin box share the plain text field; `commit` checks what was typed by
		// the entry's kind.
		default:
			entry.text = new QLineEdit();
			entry.editor = entry.text;
			if (attributeIsSet(properties, key, "masked"))
				entry.text->setEchoMode(QLineEdit::Password);
			connect(entry.text, &QLineEdit::editingFinished, this, [this, target] { commit(*target); });
			break;
		}
		// The handlers are already connected here, but `show` blocks the signals, so the initial
		// value is not reported as an edit.
		if (const std::string* value = properties.paramText(key))
			entry.show(*value);
	}

	void PropertiesWidget::commit(Entry& entry)
	{
		const std::string value = entry.currentText();
		// A text field can finish editing twice for one entry, on Enter and again when it loses
		// the focus; the second time the value equals the committed one and nothing is emitted.
		if (value == entry.committed)
			return;
		if (!acceptable(entry.kind, entry.parameter, value))
		{
			// Puts the last good value back: with "1.5" committed in a double field, typing "abc"
			// returns the field to "1.5" and emits nothing.
			entry.show(entry.committed);
			return;
		}
		// Recorded before the signal, so that a commit triggered by a listener finds no change and
		// does not emit again.
		entry.committed = value;
		// A copy: a listener may rebuild the form and with it this entry.
		const QString path = QString::fromStdString(entry.path);
		// Has to stay the last step, since `entry` may be gone when it returns.
		Q_EMIT valueEdited(path);
	}

	void PropertiesWidget::configuration(Properties* properties) const
	{
		if (!properties)
			return;
		// Starting from the given set keeps what the editors do not hold, such as attributes and
		// child sets. The texts are read from the editors as they stand, including one still being
		// typed and not yet committed.
		Properties shown = m_shown;
		for (const auto& entry : m_entries)
			groupAt(shown, entry->groupIndices)->setParamText(entry->key, entry->currentText());
		const std::string name = properties->name();
		properties->copyFrom(shown);
		properties->setName(name);
	}

	// The setting is not part of the signatures, so a later `setProperties` would not renew the
	// labels; they are changed here at once, leaving the editors and their contents alone.
	void PropertiesWidget::setSplitCamelCase(bool split)
	{
		if (split == m_splitCamelCase)
			return;
		m_splitCamelCase = split;
		relabel();
	}

	void PropertiesWidget::relabel()
	{
		for (const auto& entry : m_entries)
			entry->label->setText(QString::fromStdString(displayName(entry->key, entry->labelAttribute)));
		// Groups have no label attribute, so their titles come from the name alone.
		for (const auto& group : m_groups)
			group->box->setTitle(QString::fromStdString(displayName(group->name, std::nullopt)));
	}

	std::vector<std::string> PropertiesWidget::paths() const
	{
		std::vector<std::string> result;
		for (const auto& entry : m_entries)
			result.push_back(entry->path);
		return result;
	}

	// The widget lives only until the next rebuild, so callers should look it up again instead of
	// keeping it.
	QWidget* PropertiesWidget::editor(const std::string& path) const
	{
		for (const auto& entry : m_entries)
			if (entry->path == path)
				return entry->editor;
		return nullptr;
	}

	QString PropertiesWidget::label(const std::string& path) const
	{
		for (const auto& entry : m_entries)
			if (entry->path == path)
				return entry->label->text();
		return QString();
	}
}
