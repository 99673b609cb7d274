#pragma once
// The panel through which a user drives one algorithm. This class is the part without widgets;
// `DefaultAlgorithmController` (Host/Gui) is the host's ready-made panel built on it.

#include <Core/Configurable.h>
#include <Core/Signal.h>

namespace Vantorel
{
	class Algorithm;
	class ApplicationController;
	class DisplayWidgetMulti;

	/// Controls one algorithm, which it does not own (the host closes the controller before the
	/// algorithm). The host gives the controller its application and display (when it has
	/// them), then calls `init` once. Connections made with the controller as receiver end with
	/// it, when this base is destroyed: a subclass whose callbacks touch its own members calls
	/// `disconnectAll` first in its destructor, before those members go.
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

		/// The application that opened the controller; null in programs without one.
		ApplicationController* application() const { return m_application; }
		void setApplication(ApplicationController* application) { m_application = application; }
		/// The display whose views the controller may draw into; null without a display.
		DisplayWidgetMulti* display() const { return m_display; }
		void setDisplay(DisplayWidgetMulti* display) { m_display = display; }

	private:
		Algorithm* m_algorithm;
		ApplicationController* m_application = nullptr;
		DisplayWidgetMulti* m_display = nullptr;
	};
}
