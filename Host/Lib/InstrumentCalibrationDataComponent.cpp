/*
 * Keeps named 4x4 matrices with their errors in a map and carries them to and from Properties, one
 * child per name. Reading goes through setCalibration, so a stored name replaces its entry while
 * names absent from the properties stay.
 */
#include <Lib/InstrumentCalibrationDataComponent.h>

#include <Core/Properties.h>

#include <sstream>

namespace Vantorel
{
	void InstrumentCalibrationDataComponent::setCalibration(const std::string& name, const Eigen::Matrix4d& matrix, double error)
	{
		m_calibrations[name] = Calibration{matrix, error};
	}

	std::optional<InstrumentCalibrationDataComponent::Calibration> InstrumentCalibrationDataComponent::calibration(const std::string& name) const
	{
		const auto found = m_calibrations.find(name);
		if (found == m_calibrations.end())
			return std::nullopt;
		return found->second;
	}

	std::string InstrumentCalibrationDataComponent::id() const
	{
		return "InstrumentCalibrationDataComponent";
	}

	void InstrumentCalibrationDataComponent::configure(const Properties* properties)
	{
		DataComponent::configure(properties);
		if (!properties)
			return;
		for (const Properties* child : properties->subProperties())
		{
			const std::string name = child ? child->name() : std::string();
			std::string values;
			double error = 0.0;
			if (!child || !child->param("matrix", values))
				continue;
			// The result is not checked: an entry without an error is still accepted.
			child->param("error", error);
			std::istringstream in(values);
			Eigen::Matrix4d matrix;
			// Row by row: number 6 goes to row 1, column 2.
			for (int i = 0; i < 16; ++i)
				in >> matrix(i / 4, i % 4);
			// With fewer than 16 readable numbers the stream has failed, and the entry is skipped
			// whole.
			if (in)
				setCalibration(name, matrix, error);
		}
	}

	void InstrumentCalibrationDataComponent::configuration(Properties* properties) const
	{
		DataComponent::configuration(properties);
		if (!properties)
			return;
		for (const auto& [name, calibration] : m_calibrations)
		{
			Properties* child = properties->addSubProperties(name);
			std::ostringstream out;
			// 17 significant digits bring a finite double back exactly.
			out.precision(17);
			for (int i = 0; i < 16; ++i)
				out << (i ? " " : "") << calibration.matrix(i / 4, i % 4);
			child->setParam("matrix", out.str());
			child->setParam("error", calibration.error);
		}
	}
}
