#pragma once
// The base of every object in the host's data model: a named object placed in the world by a
// 4x4 matrix, carrying a list of data components.

#include <Core/Pose.h>
#include <Core/Signal.h>
#include <Lib/DataComponentList.h>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <mutex>
#include <string>

namespace Vantorel
{
	/// A data object. Its pose is the data-to-world matrix (`matrixToWorld`), a rigid
	/// transformation with translations in millimetres; `matrixFromWorld` is its inverse.
	///
	/// Threads: the matrix may be read and set from any thread; `signalTransformationChanged`
	/// runs its listeners on the thread that changed the matrix. The name and the component
	/// list belong to one thread at a time.
	///
	/// A copy is a new data object: it has the original's name, matrix and clones of its
	/// components, and no connections.
	class Data
	{
	public:
		/// What kind of object this is.
		enum class Kind : int
		{
			/// Not one of the kinds below (also the robot streams' kind).
			Unknown = 0,
			/// A `SharedImageSet` (also a tracked one).
			Image = 1,
			/// A `TrackingSequence`.
			TrackingSequence = 7,
			/// A `Stream` that is not a tracking stream.
			Stream = 8,
			/// A `TrackingStream`.
			TrackingStream = 9
		};

		/// The imaging modality of the data; this host knows none besides "undefined".
		enum class Modality : int
		{
			Undefined = 0
		};

		explicit Data(std::string name = std::string());
		Data(const Data& other);
		Data& operator=(const Data&) = delete;
		virtual ~Data();

		virtual Kind kind() const;
		virtual Modality modality() const;
		virtual Pose::TransformationConvention matrixConvention() const;

		/// Sets the world-to-data matrix (the inverse of the data-to-world matrix).
		virtual void setMatrixFromWorld(const Eigen::Matrix4d& worldToData);
		/// Sets the data-to-world matrix. When any of the 16 coefficients differs from the
		/// current one (exact comparison; a NaN always differs) the matrix is stored and
		/// `signalTransformationChanged` is emitted with this object; otherwise nothing happens.
		virtual void setMatrixToWorld(const Eigen::Matrix4d& dataToWorld);
		virtual Eigen::Matrix4d matrixFromWorld() const;
		virtual Eigen::Matrix4d matrixToWorld() const;
		/// The world matrix in this object's convention (`matrixConvention`).
		virtual Eigen::Matrix4d matrix() const;
		virtual void setMatrix(const Eigen::Matrix4d& matrix);
		virtual bool isAnnotationType() const;
		/// The extent of the data in its own coordinates (millimetres); empty when it has none.
		virtual Eigen::AlignedBox3d bounds() const;
		/// A one-line human-readable description.
		virtual std::string describe() const;

		const std::string& name() const { return m_name; }
		void setName(const std::string& name) { m_name = name; }

		DataComponentList& components() { return m_components; }
		const DataComponentList& components() const { return m_components; }

		/// Emitted with this object after its world matrix changed.
		Signal<Data*> signalTransformationChanged;

	private:
		std::string m_name;
		mutable std::mutex m_matrixMutex;
		Eigen::Matrix4d m_dataToWorld = Eigen::Matrix4d::Identity();
		DataComponentList m_components;
	};
}
