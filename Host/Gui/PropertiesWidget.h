#pragma once
// A generated editor of a property set: one editor per parameter, chosen by the parameter's
// presentation type and, for the parameters of a `Configurable`, by its value type; child sets
// are shown as titled groups.

#include <QtWidgets/QWidget>

#include <Core/Properties.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace Vantorel
{
	class Configurable;

	/// Shows a `Properties` (usually a configurable's `configuration`) as a form and gives back
	/// what it shows through `configuration`.
	///
	/// Editors: a check box for bool parameters; a spin box for int parameters; a checked text
	/// field for other numbers (an entry that does not parse as the parameter's type is refused
	/// and the field shows the last value again, so a number is never rounded or mangled by the
	/// editor); a choice box for enumerations (`PropertiesDetail::Enumeration`, the attribute
	/// "values" lists the display names in value order) and for text choices
	/// (`PropertiesDetail::TextChoice`, "values" shown and "keys" stored); a text field with a
	/// file chooser for paths (`PropertiesDetail::Path`); a text field for everything else. The
	/// label is the attribute "label", else the key, split at its capitals when
	/// `setSplitCamelCase` is on. A text field whose key carries the attribute "masked" = "1"
	/// hides what is typed.
	///
	/// An edit the user completes (a toggle, a choice, a text field left or confirmed) emits
	/// `valueEdited` with the path of the key ("key", or "Group/key" inside child sets), once per
	/// actual change.
	///
	/// Threads: GUI thread only.
	class PropertiesWidget : public QWidget
	{
		Q_OBJECT

	public:
		explicit PropertiesWidget(QWidget* parent = nullptr);
		~PropertiesWidget() override;

		/// Shows `properties`. `configurable`, when given, tells the value types of the
		/// top-level keys that are its parameters. When the keys, their editors and their
		/// presentation are those already shown, only the values are updated in place (so the
		/// field being edited keeps the focus); otherwise the form is rebuilt, and the old
		/// editors are destroyed at the next turn of the event loop, never inside the edit that
		/// caused the rebuild.
		void setProperties(const Properties& properties, const Configurable* configurable = nullptr);

		/// Writes what the form shows into `properties`: every key and child set that was given
		/// to `setProperties`, with the values of the editors. The name of `properties` is kept.
		void configuration(Properties* properties) const;

		/// Labels keys without a "label" attribute by their split key ("maxVelocity" shows as
		/// "Max Velocity"); off by default.
		void setSplitCamelCase(bool split);
		bool splitCamelCase() const { return m_splitCamelCase; }

		/// The paths of the shown keys in display order.
		std::vector<std::string> paths() const;
		/// The editor of the key at `path`; null when there is none.
		QWidget* editor(const std::string& path) const;
		/// The label text of the key at `path`; empty when there is none.
		QString label(const std::string& path) const;

		/// `name` split at its capitals with the first letter raised: "maxVelocity" gives
		/// "Max Velocity", "showUI" gives "Show UI", "URDFFile" gives "URDF File".
		static std::string splitCamelCaseText(const std::string& name);

	Q_SIGNALS:
		/// The user changed the value of the key at `path`.
		void valueEdited(const QString& path);

	private:
		struct Entry;
		struct Group;

		void rebuild(const Configurable* configurable);
		void addEntries(const Properties& properties, const std::vector<std::size_t>& groupIndices, const std::string& prefix,
			QFormLayout* form, const Configurable* configurable);
		void createEditor(Entry& entry, const Properties& properties, const std::string& key, const Configurable* configurable);
		void commit(Entry& entry);
		void relabel();
		std::string displayName(const std::string& name, const std::optional<std::string>& label) const;
		std::vector<std::string> signatures(const Properties& properties, const Configurable* configurable) const;

		Properties m_shown;
		QWidget* m_content = nullptr;
		std::vector<std::unique_ptr<Entry>> m_entries;
		std::vector<std::unique_ptr<Group>> m_groups;
		std::vector<std::string> m_signatures;
		bool m_splitCamelCase = false;
	};
}
