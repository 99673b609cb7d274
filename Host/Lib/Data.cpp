/*
 * Stores one matrix, data-to-world, behind a mutex and derives the inverse from it on request. The
 * setters end in setMatrixToWorld, which compares, stores and then signals. The virtual
 * matrixConvention decides which direction matrix and setMatrix use, so overriding it switches
 * both together.
 */
#include <Lib/Data.h>

namespace Vantorel
{
	Data::Data(std::string name) : m_name(std::move(name)), m_components(this) {}

	// The matrix is read through the locking getter because another thread may be setting it. The
	// cloned components get this new object as their owner.
	Data::Data(const Data& other)
		: m_name(other.m_name), m_dataToWorld(other.matrixToWorld()), m_components(other.m_components, this)
	{
	}

	Data::~Data() = default;

	Data::Kind Data::kind() const { return Kind::Unknown; }

	Data::Modality Data::modality() const { return Modality::Undefined; }

	Pose::TransformationConvention Data::matrixConvention() const { return Pose::TransformationConvention::ToWorld; }

	// Inversion can round, so writing back a matrix read from matrixFromWorld may count as a
	// change and emit the signal.
	void Data::setMatrixFromWorld(const Eigen::Matrix4d& worldToData) { setMatrixToWorld(worldToData.inverse()); }

	void Data::setMatrixToWorld(const Eigen::Matrix4d& dataToWorld)
	{
		{
			std::lock_guard<std::mutex> lock(m_matrixMutex);
			// Element-wise so that a NaN never compares equal and always counts as a change.
			if ((m_dataToWorld.array() == dataToWorld.array()).all())
				return;
			m_dataToWorld = dataToWorld;
		}
		// Listeners may read the matrix back, so the lock is released first.
		signalTransformationChanged.emitSignal(this);
	}

	Eigen::Matrix4d Data::matrixFromWorld() const { return matrixToWorld().inverse(); }

	Eigen::Matrix4d Data::matrixToWorld() const
	{
		std::lock_guard<std::mutex> lock(m_matrixMutex);
		return m_dataToWorld;
	}

	Eigen::Matrix4d Data::matrix() const
	{
		return matrixConvention() == Pose::TransformationConvention::FromWorld ? matrixFromWorld() : matrixToWorld();
	}

	void Data::setMatrix(const Eigen::Matrix4d& matrix)
	{
		if (matrixConvention() == Pose::TransformationConvention::FromWorld)
			setMatrixFromWorld(matrix);
		else
			setMatrixToWorld(matrix);
	}

	bool Data::isAnnotationType() const { return false; }

	// A default-constructed Eigen box is empty, with its minimum above its maximum.
	Eigen::AlignedBox3d Data::bounds() const { return Eigen::AlignedBox3d(); }

	std::string Data::describe() const { return m_name; }
}
