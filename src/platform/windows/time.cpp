#include "platform/time.hpp"

#include <chrono>

#include "platform/calendar.hpp"

namespace tavrin::platform {

// The C runtime reads TZ ("EST5EDT", "IST-5:30") when set, else the system's zone. The offset is
// the local calendar read back as UTC less the moment itself. The runtime knows no moment before
// 1970: such a moment (a clock set wrong) is shown in UTC.
CalendarTime localTime(std::time_t seconds) {
  std::tm local{};
  if (::localtime_s(&local, &seconds) != 0) return utcTime(seconds);
  std::tm asUtc = local;
  const std::time_t shifted = ::_mkgmtime(&asUtc);
  return calendarOf(local, static_cast<long>(shifted - seconds));
}

// By the calendar's arithmetic, not gmtime_s, which refuses moments before 1970.
CalendarTime utcTime(std::time_t seconds) {
  using namespace std::chrono;
  const sys_seconds moment{std::chrono::seconds(seconds)};
  const sys_days day = floor<days>(moment);
  const year_month_day date{day};
  const hh_mm_ss time{moment - day};
  return {.year = static_cast<int>(date.year()),
          .month = static_cast<int>(static_cast<unsigned>(date.month())),
          .day = static_cast<int>(static_cast<unsigned>(date.day())),
          .hour = static_cast<int>(time.hours().count()),
          .minute = static_cast<int>(time.minutes().count()),
          .second = static_cast<int>(time.seconds().count()),
          .weekday = static_cast<int>(weekday{day}.c_encoding()),
          .utcOffset = 0};
}

}  // namespace tavrin::platform
