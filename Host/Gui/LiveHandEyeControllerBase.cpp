/*
 * Builds the sampling and result widgets and links them to the algorithm. The buttons call the
 * algorithm, and its `samplesChanged` signal leads back to `refreshSamples`, so changes made
 * elsewhere show up too. The action button runs `onCompute`, which asks the subclass through
 * `refreshResult` for the figures; the subclass hands them back to `showResult`.
 */
#include "Gui/LiveHandEyeControllerBase.h"

#include <Vision/LiveHandEyeAlgorithmBase.h>

#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>

namespace Vantorel
{
	LiveHandEyeControllerBase::LiveHandEyeControllerBase(LiveHandEyeAlgorithmBase* algorithm, const QString& actionText)
		: DefaultAlgorithmController(algorithm, std::string(), true, true)
		, m_algorithm(algorithm)
		, m_sampleCount(new QLabel())
		, m_addSample(new QPushButton(tr("Add Sample")))
		, m_removeLast(new QPushButton(tr("Remove Last Sample")))
		, m_clear(new QPushButton(tr("Clear")))
		, m_message(new QLabel())
		, m_matrix(new QTableWidget(4, 4))
		, m_residuals(new QLabel())
	{
		auto* sampling = new QWidget();
		auto* grid = new QGridLayout(sampling);
		grid->setContentsMargins(0, 0, 0, 0);
		m_sampleCount->setObjectName("sampleCount");
		m_addSample->setObjectName("addSample");
		m_removeLast->setObjectName("removeLastSample");
		m_clear->setObjectName("clearSamples");
		grid->addWidget(m_sampleCount, 0, 0, 1, 3);
		grid->addWidget(m_addSample, 1, 0);
		grid->addWidget(m_removeLast, 1, 1);
		grid->addWidget(m_clear, 1, 2);
		setCustomWidget("sampling", sampling);

		computeButton()->setText(actionText);
		m_message->setObjectName("message");
		m_message->setWordWrap(true);
		m_matrix->setObjectName("resultMatrix");
		m_matrix->setEditTriggers(QAbstractItemView::NoEditTriggers);
		m_matrix->horizontalHeader()->setVisible(false);
		m_matrix->verticalHeader()->setVisible(false);
		m_matrix->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
		m_residuals->setObjectName("residuals");
		m_residuals->setWordWrap(true);
		mainLayout()->addWidget(m_message);
		mainLayout()->addWidget(m_matrix);
		mainLayout()->addWidget(m_residuals);

		connect(m_addSample, &QPushButton::clicked, this, [this] {
			if (m_algorithm)
				m_algorithm->addSample();
			// Refreshing here as well as on the signal brings up the algorithm's message even when
			// the call did not change the samples.
			refreshSamples();
		});
		connect(m_removeLast, &QPushButton::clicked, this, [this] {
			if (m_algorithm)
				m_algorithm->removeLastSample();
			refreshSamples();
		});
		connect(m_clear, &QPushButton::clicked, this, [this] {
			if (m_algorithm)
				m_algorithm->clearSamples();
			refreshSamples();
		});
		if (m_algorithm)
			m_algorithm->samplesChanged.connect(this, [this] { refreshSamples(); });
		refreshSamples();
		// `refreshSamples` has just copied the algorithm's message; a new panel starts without
		// one. The result is cleared directly, because `refreshResult` is pure virtual and the
		// subclass is not constructed yet.
		m_message->clear();
		showResult(nullptr, std::string());
	}

	LiveHandEyeControllerBase::~LiveHandEyeControllerBase()
	{
		// The sample signal's callback uses this panel's widgets.
		disconnectAll();
	}

	void LiveHandEyeControllerBase::onCompute()
	{
		if (!m_algorithm)
			return;
		m_algorithm->compute();
		// The order matters: settings, message and result are read back only once `compute` has
		// finished with them.
		updatePropertiesWidget();
		m_message->setText(QString::fromStdString(m_algorithm->message()));
		refreshResult();
	}

	void LiveHandEyeControllerBase::refreshSamples()
	{
		const auto count = m_algorithm ? m_algorithm->sampleCount() : 0;
		m_sampleCount->setText(tr("Samples: %1").arg(static_cast<qulonglong>(count)));
		m_removeLast->setEnabled(count > 0);
		m_clear->setEnabled(count > 0);
		if (m_algorithm)
			m_message->setText(QString::fromStdString(m_algorithm->message()));
	}

	void LiveHandEyeControllerBase::showResult(const Eigen::Matrix4d* matrix, const std::string& residuals)
	{
		for (int row = 0; row < 4; ++row)
			for (int column = 0; column < 4; ++column)
			{
				// The table owns its items and deletes the one replaced. Ten significant digits
				// are shown, so a third reads 0.3333333333; a null matrix gives empty cells.
				auto* item = new QTableWidgetItem(matrix ? QString::number((*matrix)(row, column), 'g', 10) : QString());
				item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
				m_matrix->setItem(row, column, item);
			}
		m_residuals->setText(QString::fromStdString(residuals));
	}
}
