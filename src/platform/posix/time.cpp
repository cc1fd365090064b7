/*
 * Converts times with the reentrant C calls, so threads share no result buffer.
 */
#include "platform/time.hpp"

#include "platform/calendar.hpp"

namespace tavrin::platform {

CalendarTime localTime(std::time_t seconds) {
  std::tm local{};
  localtime_r(&seconds, &local);
  // tm_gmtoff includes any daylight saving in force then.
  return calendarOf(local, local.tm_gmtoff);
}

CalendarTime utcTime(std::time_t seconds) {
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return calendarOf(utc, 0);
}

}  // namespace tavrin::platform
