// Calendar time for the texts that read the same in every locale: the log's time stamps and the
// HTTP date.
#pragma once
#include <ctime>
#include <string>

namespace tavrin::platform {

// A moment as a calendar in one zone shows it.
struct CalendarTime {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int weekday = 4;     // 0 Sunday to 6 Saturday
  long utcOffset = 0;  // seconds east of UTC
};

// The moment in the local zone, which honours TZ, half-hour offsets such as -0930 included.
CalendarTime localTime(std::time_t seconds);

// The moment in UTC.
CalendarTime utcTime(std::time_t seconds);

// "Fri, 18 Dec 2026 07:39:17 GMT": HTTP's IMF-fixdate, with the English names in every locale.
std::string httpDate(std::time_t seconds);

}  // namespace tavrin::platform
