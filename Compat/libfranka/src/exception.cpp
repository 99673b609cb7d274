/*
 * Joins a control failure's message with its log, moved in.
 */
#include "franka/exception.h"

#include <utility>

namespace franka
{
	ControlException::ControlException(const std::string& what, std::vector<Record> log_) : Exception(what), log(std::move(log_)) {}
}
