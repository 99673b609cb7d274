/*
 * Instantiates the three stream-creation templates that the header declares extern; the template
 * arguments must match those declarations exactly.
 */
#include "Plugin/TrackingStreamAlgorithms.h"

template class Vantorel::CreateStreamAlgorithm<Vantorel::Robotics::RobotTrackingStream, true, true, true>;
template class Vantorel::CreateStreamIoAlgorithm<Vantorel::Robotics::KeyboardTrackingStream, true, false>;
template class Vantorel::CreateStreamIoAlgorithm<Vantorel::Robotics::JoystickTrackingStream, true, true>;
