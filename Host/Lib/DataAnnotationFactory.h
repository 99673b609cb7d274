#pragma once
// Creates the annotations (drawn marks on data) of a library. This host draws no annotations
// yet; plug-ins that have none hand over no factory.


#include <string>

namespace Vantorel
{
	class DataAnnotationFactory
	{
	public:
		DataAnnotationFactory(const DataAnnotationFactory&) = delete;
		DataAnnotationFactory& operator=(const DataAnnotationFactory&) = delete;
		explicit DataAnnotationFactory(std::string name) : m_name(std::move(name)) {}
		virtual ~DataAnnotationFactory() = default;

		const std::string& name() const { return m_name; }

	private:
		std::string m_name;
	};
}
