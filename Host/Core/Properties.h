#pragma once
// A named, ordered set of parameters (key → value text) and named child property sets: the
// host's way to carry configuration. Values of any supported type are kept as text, so a key
// written as one type can be read as another that parses the same text (an `int64_t` written
// and an `int` read, for instance).
//
// Supported value types: bool, every integer type, float, double, enumerations (as their
// underlying integer), std::string, Eigen matrices and vectors of fixed size and Eigen vectors
// of dynamic size (entries separated by blanks, row by row), and Eigen transforms such as
// `Eigen::Isometry3d` (as their full homogeneous matrix, row by row).
//
// Parameters and child sets are found by name in constant time, so that sets of hundreds of
// thousands of entries (a large settings file, a long command line) load in linear time.
//
// Not thread-safe: one thread at a time may use a property set.

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <charconv>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Vantorel
{
	namespace PropertiesDetail
	{
		/// How a user interface presents a parameter; stored with the parameter, 0 when not set.
		enum ParamType : int
		{
			/// Presented by its value type.
			Default = 0,
			/// An enumeration: the attribute "values" lists the display names in enumeration order.
			Enumeration = 8,
			/// A text chosen from the attribute "values"; the attribute "keys" holds the stored texts.
			TextChoice = 9,
			/// A file-system path.
			Path = 10
		};

		/// Text of a value and back. `fromText` returns false, and leaves `value` untouched, when
		/// the text does not hold a value of the type.
		template <typename T, typename Enable = void>
		struct ValueText
		{
			static_assert(sizeof(T) == 0, "Properties cannot store values of this type");
		};

		std::string_view trimmed(std::string_view text);
		/// Splits at blanks, tabs, line breaks and commas; empty pieces are dropped.
		std::vector<std::string_view> splitEntries(std::string_view text);

		template <typename T>
		bool parseNumber(std::string_view text, T& value)
		{
			text = trimmed(text);
			if (!text.empty() && text.front() == '+')
				text.remove_prefix(1);
			T parsed{};
			const auto result = std::from_chars(text.data(), text.data() + text.size(), parsed);
			if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size())
				return false;
			value = parsed;
			return true;
		}

		template <typename T>
		std::string numberText(T value)
		{
			char buffer[64];
			const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
			return std::string(buffer, result.ptr);
		}

		template <>
		struct ValueText<std::string>
		{
			static std::string toText(const std::string& value) { return value; }
			static bool fromText(std::string_view text, std::string& value)
			{
				value.assign(text);
				return true;
			}
		};

		template <>
		struct ValueText<bool>
		{
			static std::string toText(bool value) { return value ? "1" : "0"; }
			static bool fromText(std::string_view text, bool& value);
		};

		template <typename T>
		struct ValueText<T, std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>>>
		{
			static std::string toText(T value) { return numberText(value); }
			static bool fromText(std::string_view text, T& value) { return parseNumber(text, value); }
		};

		template <typename T>
		struct ValueText<T, std::enable_if_t<std::is_enum_v<T>>>
		{
			using Underlying = std::underlying_type_t<T>;
			static std::string toText(T value) { return numberText(static_cast<Underlying>(value)); }
			static bool fromText(std::string_view text, T& value)
			{
				Underlying raw{};
				if (!parseNumber(text, raw))
					return false;
				value = static_cast<T>(raw);
				return true;
			}
		};

		template <typename T>
		struct ValueText<T, std::enable_if_t<std::is_base_of_v<Eigen::DenseBase<T>, T>>>
		{
			using Scalar = typename T::Scalar;
			static_assert(T::RowsAtCompileTime != Eigen::Dynamic || T::ColsAtCompileTime != Eigen::Dynamic,
				"matrices with two dynamic sizes cannot be told from their text");

			static std::string toText(const T& value)
			{
				std::string text;
				for (Eigen::Index r = 0; r < value.rows(); ++r)
					for (Eigen::Index c = 0; c < value.cols(); ++c)
					{
						if (!text.empty())
							text += ' ';
						text += ValueText<Scalar>::toText(value(r, c));
					}
				return text;
			}

			static bool fromText(std::string_view text, T& value)
			{
				const auto entries = splitEntries(text);
				const auto count = static_cast<Eigen::Index>(entries.size());
				T parsed;
				if constexpr (T::RowsAtCompileTime == Eigen::Dynamic)
					parsed.resize(count / T::ColsAtCompileTime, T::ColsAtCompileTime);
				else if constexpr (T::ColsAtCompileTime == Eigen::Dynamic)
					parsed.resize(T::RowsAtCompileTime, count / T::RowsAtCompileTime);
				if (parsed.size() != count)
					return false;
				for (Eigen::Index i = 0; i < count; ++i)
					if (!ValueText<Scalar>::fromText(entries[static_cast<std::size_t>(i)], parsed(i / parsed.cols(), i % parsed.cols())))
						return false;
				value = parsed;
				return true;
			}
		};

		template <typename Scalar, int Dim, int Mode, int Options>
		struct ValueText<Eigen::Transform<Scalar, Dim, Mode, Options>>
		{
			using Transform = Eigen::Transform<Scalar, Dim, Mode, Options>;
			using Homogeneous = Eigen::Matrix<Scalar, Dim + 1, Dim + 1>;

			static std::string toText(const Transform& value)
			{
				Homogeneous matrix = Homogeneous::Identity();
				matrix.template topRows<Transform::Rows>() = value.matrix();
				return ValueText<Homogeneous>::toText(matrix);
			}
			static bool fromText(std::string_view text, Transform& value)
			{
				Homogeneous matrix;
				if (!ValueText<Homogeneous>::fromText(text, matrix))
					return false;
				value.matrix() = matrix.template topRows<Transform::Rows>();
				return true;
			}
		};
	}

	class Properties
	{
	public:
		explicit Properties(std::string name = std::string());
		/// Copies are deep: parameters and all child sets.
		Properties(const Properties& other);
		Properties& operator=(const Properties& other);
		Properties(Properties&& other) noexcept;
		Properties& operator=(Properties&& other) noexcept;
		~Properties();

		const std::string& name() const { return m_name; }
		void setName(std::string name);

		/// Attributes of the set itself (for instance the "label" of a settings page); copied with the set.
		void setAttribute(const std::string& key, const std::string& value) { m_attributes[key] = value; }
		/// The attribute's value; empty when the set has no such attribute.
		std::string attribute(const std::string& key) const
		{
			auto found = m_attributes.find(key);
			return found == m_attributes.end() ? std::string() : found->second;
		}

		/// Reads the value under `key` into `value` and returns true. Returns false and leaves
		/// `value` untouched when the key is absent or its text does not hold a value of type T
		/// (the latter is logged as a warning).
		template <typename T>
		bool param(const std::string& key, T& value) const
		{
			const std::string* text = paramText(key);
			if (!text)
				return false;
			if (PropertiesDetail::ValueText<T>::fromText(*text, value))
				return true;
			warnUnreadable(key, *text);
			return false;
		}

		/// Sets the value under `key`, adding the key at the end when it is new. A present key
		/// keeps its place, its default, its type and its attributes.
		template <typename T>
		void setParam(const std::string& key, const T& value)
		{
			setParamText(key, PropertiesDetail::ValueText<T>::toText(value));
		}
		void setParam(const std::string& key, const char* value) { setParamText(key, value); }
		/// Sets the value and the default value under `key`.
		template <typename T>
		void setParam(const std::string& key, const T& value, const T& defaultValue)
		{
			setParam(key, value);
			setParamDefaultText(key, PropertiesDetail::ValueText<T>::toText(defaultValue));
		}

		bool hasParam(const std::string& key) const { return paramText(key) != nullptr; }
		/// The stored text of a parameter, null when absent.
		const std::string* paramText(const std::string& key) const;
		void setParamText(const std::string& key, std::string text);
		/// The default-value text of a parameter, when one was written.
		std::optional<std::string> paramDefaultText(const std::string& key) const;
		void setParamDefaultText(const std::string& key, std::string text);
		void removeParam(const std::string& key);
		/// Keys in the order they were first set.
		std::vector<std::string> paramNames() const;

		/// The presentation type (a `PropertiesDetail::ParamType` value) of a present key.
		void setParamType(const std::string& key, int type);
		/// 0 when the key is absent or has no type.
		int paramType(const std::string& key) const;
		/// Presentation attributes of a present key ("label", "values", …); setting one on an
		/// absent key does nothing.
		void setParamAttribute(const std::string& key, const std::string& attribute, const std::string& value);
		std::optional<std::string> paramAttribute(const std::string& key, const std::string& attribute) const;
		/// All attributes of a key, in the order they were first set.
		std::vector<std::pair<std::string, std::string>> paramAttributes(const std::string& key) const;

		/// The first child set with this name, null when there is none.
		Properties* subProperties(const std::string& name);
		const Properties* subProperties(const std::string& name) const;
		/// All child sets in order.
		std::vector<Properties*> subProperties();
		std::vector<const Properties*> subProperties() const;
		/// Appends a new, empty child set (even when one of that name exists) and returns it.
		Properties* addSubProperties(const std::string& name);
		/// Appends a copy of `child` and returns the copy.
		Properties* addSubProperties(const Properties& child);
		void removeSubProperties(const Properties* child);

		/// Copies every parameter of `other` into this set (replacing values of equal keys) and
		/// merges its child sets into the first child of equal name, or appends them.
		void copyFrom(const Properties& other);

		bool isEmpty() const;
		void clear();

	private:
		struct Param
		{
			std::string key;
			std::string value;
			std::optional<std::string> defaultValue;
			int type = 0;
			std::vector<std::pair<std::string, std::string>> attributes;
		};

		Param* findParam(const std::string& key);
		const Param* findParam(const std::string& key) const;
		static void warnUnreadable(const std::string& key, const std::string& text);
		/// Makes every child point back to this set and indexes the children anew.
		void adoptChildren();
		void indexParams();

		std::string m_name;
		std::map<std::string, std::string> m_attributes;
		std::vector<Param> m_params;
		/// Where each key sits in `m_params`.
		std::unordered_map<std::string, std::size_t> m_paramIndex;
		std::vector<std::unique_ptr<Properties>> m_children;
		/// The first child of each name. A child that is renamed tells its parent, so that the
		/// index follows.
		std::unordered_map<std::string, Properties*> m_childIndex;
		/// The set that holds this one as a child; null for a set of its own.
		Properties* m_parent = nullptr;
	};
}
