/*
 * Turns the C library's broken-down time into CalendarTime and writes a time as the date form HTTP
 * headers use.
 */
#include "platform/calendar.hpp"

#include <array>
#include <cstdio>

namespace tavrin::platform {

CalendarTime calendarOf(const std::tm& t, long utcOffset) {
  // tm counts years from 1900 and months from 0, so 125 and 0 become 2025 and 1.
  return {.year = t.tm_year + 1900,
          .month = t.tm_mon + 1,
          .day = t.tm_mday,
          .hour = t.tm_hour,
          .minute = t.tm_min,
          .second = t.tm_sec,
          .weekday = t.tm_wday,
          .utcOffset = utcOffset};
}

std::string httpDate(std::time_t seconds) {
  // Fixed English names, since strftime's would follow the locale.
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const CalendarTime t = utcTime(seconds);
  std::array<char, 40> text{};
  // 0 gives "Thu, 01 Jan 1970 00:00:00 GMT": 29 characters, well within the buffer.
  const int size = std::snprintf(text.data(), text.size(), "%s, %02d %s %04d %02d:%02d:%02d GMT",
                                 kDays.at(static_cast<std::size_t>(t.weekday)), t.day,
                                 kMonths.at(static_cast<std::size_t>(t.month - 1)), t.year, t.hour, t.minute, t.second);
  return std::string(text.data(), static_cast<std::size_t>(size > 0 ? size : 0));
}

}  // namespace tavrin::platform
