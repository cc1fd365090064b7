// The calendar fields of a broken-down time, shared by the systems' clocks.
#pragma once
#include <ctime>

#include "platform/time.hpp"

namespace tavrin::platform {

CalendarTime calendarOf(const std::tm& t, long utcOffset);

}  // namespace tavrin::platform
