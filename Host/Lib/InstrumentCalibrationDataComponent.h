#pragma once
// Calibrations of tracking instruments, carried by the stream that publishes them.

#include <Lib/DataComponent.h>

#include <Eigen/Core>

#include <map>
#include <optional>
#include <string>

namespace Vantorel
{
	/// Named calibration matrices of a tracking stream's instruments, each with its residual
	/// error. A name may hold a pattern such as "*-uscenter": which instruments it applies to is
	/// the reader's business.
	class InstrumentCalibrationDataComponent : public DataComponent<InstrumentCalibrationDataComponent>
	{
	public:
		struct Calibration
		{
			Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
			double error = 0.0;
			bool operator==(const Calibration& other) const { return matrix == other.matrix && error == other.error; }
		};

		/// Sets (or replaces) the calibration of that name.
		void setCalibration(const std::string& name, const Eigen::Matrix4d& matrix, double error);
		/// The calibration of that name, if any.
		std::optional<Calibration> calibration(const std::string& name) const;
		const std::map<std::string, Calibration>& calibrations() const { return m_calibrations; }

		std::string id() const override;
		void configure(const Properties* properties) override;
		void configuration(Properties* properties) const override;

		bool operator==(const InstrumentCalibrationDataComponent& other) const { return m_calibrations == other.m_calibrations; }

	private:
		std::map<std::string, Calibration> m_calibrations;
	};
}
