#pragma once
// The panel shared by the live hand-eye calibration and evaluation.

#include <Gui/DefaultAlgorithmController.h>

#include <Eigen/Core>

#include <string>

class QLabel;
class QPushButton;
class QTableWidget;

namespace Vantorel
{
	class LiveHandEyeAlgorithmBase;

	/// From top to bottom: the algorithm's settings (edits reach it at once), the sample count
	/// with "Add Sample", "Remove Last Sample" and "Clear", the action button ("Calibrate" or
	/// "Evaluate", the host's compute button renamed), the outcome of the last request, the
	/// result matrix and the residuals. A refused sample or a failed computation shows its
	/// message and an empty matrix.
	///
	/// Threads: GUI thread only; the algorithm's sample signal is emitted there.
	class LiveHandEyeControllerBase : public DefaultAlgorithmController
	{
		Q_OBJECT

	public:
		LiveHandEyeControllerBase(LiveHandEyeAlgorithmBase* algorithm, const QString& actionText);
		~LiveHandEyeControllerBase() override;

		/// Computes with the settings the algorithm holds (edits reached it already) and shows
		/// the outcome.
		void onCompute() override;

		QPushButton* addSampleButton() const { return m_addSample; }
		QPushButton* removeLastSampleButton() const { return m_removeLast; }
		QPushButton* clearButton() const { return m_clear; }
		/// The action button: "Calibrate" or "Evaluate".
		QPushButton* actionButton() const { return computeButton(); }
		QLabel* sampleCountLabel() const { return m_sampleCount; }
		QLabel* messageLabel() const { return m_message; }
		/// 4 x 4; empty cells while there is no result.
		QTableWidget* resultMatrix() const { return m_matrix; }
		QLabel* residualsLabel() const { return m_residuals; }

	protected:
		/// Shows a result: the matrix and the residuals line; nothing (cleared) when `matrix` is null.
		void showResult(const Eigen::Matrix4d* matrix, const std::string& residuals);
		/// Shows the algorithm's current result.
		virtual void refreshResult() = 0;

	private:
		void refreshSamples();

		LiveHandEyeAlgorithmBase* m_algorithm;
		QLabel* m_sampleCount;
		QPushButton* m_addSample;
		QPushButton* m_removeLast;
		QPushButton* m_clear;
		QLabel* m_message;
		QTableWidget* m_matrix;
		QLabel* m_residuals;
	};
}
