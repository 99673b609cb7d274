#pragma once
// The panel through which a user drives one algorithm. This host has no widgets yet: the
// controller is the non-visual part, which a user-interface layer builds on.

#include <Core/Configurable.h>
#include <Core/Signal.h>

namespace Vantorel
{
	class Algorithm;

	/// Controls one algorithm, which it does not own (the host closes the controller before the
	/// algorithm). The host calls `init` once after construction; connections made with the
	/// controller as receiver end with it.
	class AlgorithmController : public Configurable, public SignalReceiver
	{
	public:
		AlgorithmController(const AlgorithmController&) = delete;
		AlgorithmController& operator=(const AlgorithmController&) = delete;
		explicit AlgorithmController(Algorithm* algorithm) : m_algorithm(algorithm) {}
		~AlgorithmController() override;

		/// Builds what the controller needs once its algorithm is set up; nothing by default.
		virtual void init();

		Algorithm* algorithm() const { return m_algorithm; }

	private:
		Algorithm* m_algorithm;
	};
}
