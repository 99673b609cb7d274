#pragma once
// An editor of one rigid transform: translation in millimetres and rotation as Euler angles in
// degrees, between the names of the two frames it relates.

#include <Core/Pose.h>

#include <Eigen/Core>

#include <QtCore/QMetaType>
#include <QtWidgets/QWidget>

#include <array>

class QLabel;
class QLineEdit;

namespace Vantorel
{
	/// Shows a rigid 4 × 4 transform as three translation fields (mm) and three rotation fields
	/// (degrees, `Pose::eulerToMat`'s convention), set between its two frame labels: the first
	/// label names the frame the transform maps into, the second the frame it maps from
	/// ("Current" … "Goal" reads: the goal pose in the current frame).
	///
	/// A completed user edit (Return, or leaving a field whose text the user changed) emits
	/// `matrixChanged` once, with the whole matrix; a text that is no finite number is refused
	/// and the field shows its last value again; a value equal to the current one emits
	/// nothing. Only the edited number changes: the other angles and the translation are kept
	/// as they were, not re-read from their rounded texts. `setMatrixSilent` emits nothing.
	///
	/// Threads: GUI thread only.
	class TransformationMatrixWidget : public QWidget
	{
		Q_OBJECT

	public:
		/// Which parts are shown; combine the bits. Other bits are ignored.
		enum Type : int
		{
			/// The translation fields x, y, z in millimetres.
			Translation = 1,
			/// The rotation fields rx, ry, rz in degrees.
			Rotation = 2,
			/// The 4 × 4 matrix itself, read-only, below the fields.
			Matrix = 4
		};

		/// How the fields behave; combine the bits. Other bits are ignored.
		enum Options : int
		{
			/// Each row of fields ends with its unit ("mm", "°").
			ShowUnits = 1,
			/// The user may type into the fields; without it they are read-only.
			Editable = 2,
			/// Each field has its name and unit above it: "x (mm)" … "rz (°)".
			AxisNames = 4
		};

		/// Shows `matrix` (its rotation part is expected to be a rotation). `label1` and
		/// `label2` name the two frames; `typeFlags` and `optionFlags` combine `Type` and
		/// `Options` values.
		TransformationMatrixWidget(const Eigen::Matrix4d& matrix, QWidget* parent = nullptr,
			Pose::TransformationConvention convention = Pose::TransformationConvention::ToWorld, const QString& label1 = QString(),
			const QString& label2 = QString(), int typeFlags = Translation | Rotation, int optionFlags = Editable);
		~TransformationMatrixWidget() override;

		/// The transform shown, as last set or edited.
		Eigen::Matrix4d matrix() const { return m_matrix; }
		/// Shows `matrix` without emitting `matrixChanged`.
		void setMatrixSilent(const Eigen::Matrix4d& matrix);

		/// The field of translation coordinate `axis` (0 x, 1 y, 2 z) and of rotation angle
		/// `axis` (rx, ry, rz); for callers that inspect or drive the fields.
		QLineEdit* translationField(int axis) const { return m_translation[static_cast<std::size_t>(axis)]; }
		QLineEdit* rotationField(int axis) const { return m_rotation[static_cast<std::size_t>(axis)]; }

	Q_SIGNALS:
		/// After each completed user edit that changed the transform; carries the whole matrix.
		void matrixChanged(const Eigen::Matrix4d& matrix);

	private:
		/// A field's edit ended: take its number, or restore its text.
		void onEditingFinished(QLineEdit* field, bool rotation, int axis);
		/// Writes the current values into every field and the matrix view.
		void showValues();

		Eigen::Matrix4d m_matrix = Eigen::Matrix4d::Identity();
		/// The angles shown, kept exactly as set or typed so that editing one leaves the others.
		Eigen::Vector3d m_anglesDegrees = Eigen::Vector3d::Zero();
		std::array<QLineEdit*, 3> m_translation{};
		std::array<QLineEdit*, 3> m_rotation{};
		std::array<QLabel*, 16> m_matrixView{};
	};
}

Q_DECLARE_METATYPE(Eigen::Matrix4d)
