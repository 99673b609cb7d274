#pragma once

namespace ruckig
{
	/// Outcome of one `Ruckig::update` call. Non-negative values mean a valid output was
	/// written; negative values mean the output was left as it was. Unscoped, so that callers
	/// may test `result < 0` directly.
	enum Result
	{
		/// The trajectory is running; call `update` again next cycle.
		Working = 0,
		/// The output is the target state: the trajectory has ended.
		Finished = 1,
		/// A failure that fits none of the specific codes below.
		Error = -1,
		/// Non-finite values, non-positive limits or a target state that cannot be held
		/// within the limits.
		ErrorInvalidInput = -100,
		/// The trajectory would last longer than the generator can represent precisely.
		ErrorTrajectoryDuration = -101,
		/// No time-optimal profile was found for an axis.
		ErrorExecutionTimeCalculation = -110,
		/// The axes could not be brought to a common duration.
		ErrorSynchronizationCalculation = -111,
	};
}
