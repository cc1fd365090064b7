#include "platform/time.hpp"

#include "platform/calendar.hpp"

namespace tavrin::platform {

// The C runtime reads TZ ("EST5EDT", "IST-5:30") when set, else the system's zone. The offset is
// the local calendar read back as UTC less the moment itself.
CalendarTime localTime(std::time_t seconds) {
  std::tm local{};
  if (::localtime_s(&local, &seconds) != 0) return utcTime(seconds);
  std::tm asUtc = local;
  const std::time_t shifted = ::_mkgmtime(&asUtc);
  return calendarOf(local, static_cast<long>(shifted - seconds));
}

CalendarTime utcTime(std::time_t seconds) {
  std::tm utc{};
  ::gmtime_s(&utc, &seconds);
  return calendarOf(utc, 0);
}

}  // namespace tavrin::platform
