#include "Plugin/TrackingStreamAlgorithms.h"

template class Vantorel::CreateStreamAlgorithm<Vantorel::Robotics::RobotTrackingStream, true, true, true>;
