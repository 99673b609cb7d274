#pragma once
// The running application as plug-ins and algorithm controllers reach it.

#include <memory>

namespace Vantorel
{
	class Algorithm;
	class DataModel;

	/// The application: its data model and the algorithms it has open, each with its
	/// controller. The host's main window is one; programs without a user interface have none.
	/// The host hands it to plug-ins (`VantorelLibPlugin::setApplicationController`) and to every
	/// controller it opens (`AlgorithmController::application`).
	///
	/// Threads: GUI thread only.
	class ApplicationController
	{
	public:
		ApplicationController() = default;
		ApplicationController(const ApplicationController&) = delete;
		ApplicationController& operator=(const ApplicationController&) = delete;
		virtual ~ApplicationController();

		/// The data the user works with.
		virtual DataModel& dataModel() = 0;
		/// Takes `algorithm` over and opens it with its controller. `flags` is reserved: pass 0.
		/// Returns the algorithm, null when `algorithm` was empty.
		virtual Algorithm* addAlgorithm(std::unique_ptr<Algorithm> algorithm, int flags = 0) = 0;
		/// Closes an open algorithm: its controller ends first, then the algorithm. An algorithm
		/// that is not open is left alone.
		virtual void closeAlgorithm(Algorithm* algorithm) = 0;
	};
}
