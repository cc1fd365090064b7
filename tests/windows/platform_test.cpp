// The platform layer's Windows functions that need no child process: words, times, paths, the
// environment and libraries.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>
// After windows.h, which it needs.
#include <winhttp.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/environment.hpp"
#include "platform/error_words.hpp"
#include "platform/library.hpp"
#include "platform/paths.hpp"
#include "platform/terminal.hpp"
#include "platform/time.hpp"

namespace tavrin::platform {
namespace {

// Sets or (with nullopt) removes a variable for one case, and puts back what was there.
class ScopedVariable {
 public:
  // The old value is read before set() overwrites it. The initialiser uses name_, because the
  // parameter has been moved from by then.
  ScopedVariable(std::string name, const std::optional<std::string>& value)
      : name_(std::move(name)), saved_(environmentValue(name_)) {
    set(value);
  }
  // A variable that was unset before is removed again, as saved_ is then empty.
  ~ScopedVariable() { set(saved_); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  // _putenv_s removes a variable when given an empty string, so an empty value and nullopt have
  // the same effect. _tzset makes the C runtime read TZ again; without it a changed or restored
  // zone would not reach the next local time.
  void set(const std::optional<std::string>& value) {
    ::_putenv_s(name_.c_str(), value ? value->c_str() : "");
    ::_tzset();
  }
  // Must stay declared before saved_, whose initialiser reads it: members are initialised in order
  // of declaration.
  std::string name_;
  std::optional<std::string> saved_;
};

// Winsock's, Windows' and the C runtime's numbers read as Linux reads its errno values.
TEST(ErrorWords, ReadAsOnLinux) {
  struct Case {
    int error;
    const char* words;
  };
  // One function takes numbers from three sets that overlap in the low range. 5 is
  // ERROR_ACCESS_DENIED to Windows and EIO to the C runtime, and must read "permission denied"; 32
  // is ERROR_SHARING_VIOLATION and EPIPE, and must read "broken pipe". A number without words of
  // its own, such as 4095, comes back as "errno" and the number.
  for (const auto& c : std::vector<Case>{{WSAECONNREFUSED, "connection refused"},
                                         {WSAECONNRESET, "connection reset by peer"},
                                         {WSAETIMEDOUT, "connection timed out"},
                                         {WSAENETUNREACH, "network is unreachable"},
                                         {WSAEHOSTUNREACH, "no route to host"},
                                         {WSAEADDRINUSE, "address already in use"},
                                         {WSAEWOULDBLOCK, "resource temporarily unavailable"},
                                         {WSAEHOSTDOWN, "host is down"},
                                         {WSAESHUTDOWN, "cannot send after transport endpoint shutdown"},
                                         {ERROR_FILE_NOT_FOUND, "no such file or directory"},
                                         {ERROR_PATH_NOT_FOUND, "no such file or directory"},
                                         {ERROR_ACCESS_DENIED, "permission denied"},
                                         {ERROR_MOD_NOT_FOUND, "no such file or directory"},
                                         {ERROR_CONNECTION_REFUSED, "connection refused"},
                                         {ERROR_SEM_TIMEOUT, "connection timed out"},
                                         {ERROR_WINHTTP_TIMEOUT, "connection timed out"},
                                         {ERROR_WINHTTP_NAME_NOT_RESOLVED, "no such host"},
                                         {ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT, "cannot download the PAC file"},
                                         {ENOENT, "no such file or directory"},
                                         {EACCES, "permission denied"},
                                         {EMFILE, "too many open files"},
                                         {EPIPE, "broken pipe"},
                                         {ECONNREFUSED, "connection refused"},
                                         {ETIMEDOUT, "connection timed out"},
                                         {EWOULDBLOCK, "resource temporarily unavailable"},
                                         {4095, "errno 4095"}})
    EXPECT_EQ(errorWords(c.error), c.words) << c.error;

  // A lookup's own code comes first; systemError supplies the words in the row where the code is
  // 0.
  struct LookupCase {
    int code;
    int systemError;
    const char* words;
  };
  // On Windows the EAI_ codes are Winsock error numbers, EAI_NONAME being WSAHOST_NOT_FOUND, so a
  // plain Winsock error such as WSAENOBUFS can arrive as the code as well.
  for (const auto& c : std::vector<LookupCase>{{EAI_NONAME, 0, "no such host"},
                                               {EAI_NODATA, 0, "no such host"},
                                               {WSAHOST_NOT_FOUND, 0, "no such host"},
                                               {EAI_AGAIN, 0, "Temporary failure in name resolution"},
                                               {EAI_FAIL, 0, "Non-recoverable failure in name resolution"},
                                               {WSAENOBUFS, 0, "no buffer space available"},
                                               {0, WSAEMFILE, "too many open files"}})
    EXPECT_EQ(lookupErrorWords(c.code, c.systemError), c.words) << c.code;
}

TEST(Time, HttpDateHasEnglishNames) {
  struct Case {
    std::time_t seconds;
    const char* date;
  };
  // The second row has a day, hour, minute and second below ten, each of which must keep its
  // leading zero.
  for (const auto& c : std::vector<Case>{{0, "Thu, 01 Jan 1970 00:00:00 GMT"},
                                         {1709456701, "Sun, 03 Mar 2024 09:05:01 GMT"},
                                         {1797579557, "Fri, 18 Dec 2026 07:39:17 GMT"}})
    EXPECT_EQ(httpDate(c.seconds), c.date) << c.seconds;
}

// TZ in the C runtime's form: the zone's name, then the hours (and minutes) west of UTC.
TEST(Time, LocalTimeCarriesTheZonesOffset) {
  // utcOffset is in seconds east of UTC, the opposite sign to TZ. "IST-5:30" gives 5.5 * 3600 =
  // 19800 and 07:39 + 5:30 = 13:09; "NST3:30" gives -12600 and 04:09.
  struct Case {
    const char* zone;
    int hour;
    int minute;
    long utcOffset;
  };
  constexpr std::time_t kMoment = 1797579557;  // 07:39:17 UTC, December
  for (const auto& c : std::vector<Case>{
           {"UTC0", 7, 39, 0}, {"IST-5:30", 13, 9, 19800}, {"NST3:30", 4, 9, -12600}, {"EST5", 2, 39, -18000}}) {
    // Has to be in place before localTime runs; it is undone at the end of each round, so the
    // zones do not build on each other.
    ScopedVariable zone("TZ", c.zone);
    const CalendarTime t = localTime(kMoment);
    EXPECT_EQ(t.hour, c.hour) << c.zone;
    EXPECT_EQ(t.minute, c.minute) << c.zone;
    EXPECT_EQ(t.utcOffset, c.utcOffset) << c.zone;
    // From 07:39, none of these offsets crosses midnight.
    EXPECT_EQ(t.day, 18) << c.zone;
  }
}

TEST(Paths, SettingsFileIsInTheRoamingApplicationData) {
  struct Case {
    std::optional<std::string> appData;
    std::optional<std::string> expected;
  };
  // A drive path and a network share are both accepted as absolute. A relative APPDATA gives no
  // path, the same as an unset one, so the settings file cannot depend on the current folder.
  for (const auto& c :
       std::vector<Case>{{"C:\\Users\\u\\AppData\\Roaming", "C:\\Users\\u\\AppData\\Roaming\\Tavrin Agent\\agent.conf"},
                         {"\\\\server\\profiles\\u", "\\\\server\\profiles\\u\\Tavrin Agent\\agent.conf"},
                         {"AppData\\Roaming", std::nullopt},
                         {std::nullopt, std::nullopt}}) {
    ScopedVariable appData("APPDATA", c.appData);
    EXPECT_EQ(defaultSettingsPath(), c.expected) << c.appData.value_or("(unset)");
  }
  // The folder is expected exactly as the variable gives it, with nothing appended, unlike the
  // settings path.
  ScopedVariable localAppData("LOCALAPPDATA", "D:\\Local");
  EXPECT_EQ(sessionRuntimeFolder(), "D:\\Local");
}

// Values beyond ASCII go through the wide-character environment and come back as they were.
TEST(Environment, SetReadAndListInUtf8) {
  const std::string name = "TAVRIN_PLATFORM_TEST";
  const std::string value = "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC";  // "grüß €"
  // Removes the variable now and, at the end of the case, undoes what the
  // setEnvironmentBeforeThreads calls below leave behind.
  ScopedVariable cleared(name, std::nullopt);
  EXPECT_EQ(environmentValue(name), std::nullopt);
  ASSERT_TRUE(setEnvironmentBeforeThreads(name, value));
  EXPECT_EQ(environmentValue(name), value);
  // Only the presence is checked: getenv's narrow text is in the C runtime's code page, so its
  // bytes need not be the UTF-8 ones.
  EXPECT_EQ(std::getenv(name.c_str()) != nullptr, true) << "the C runtime's copy sees it too";
  // With the third argument true an existing value stays, and the call still reports success.
  EXPECT_TRUE(setEnvironmentBeforeThreads(name, "other", true));
  EXPECT_EQ(environmentValue(name), value) << "keep leaves a given value";
  const auto entries = environmentEntries();
  EXPECT_NE(std::find(entries.begin(), entries.end(), name + "=" + value), entries.end());
  // Long enough to be cut by a reader with a small fixed buffer. The call without the third
  // argument also has to replace the value already there.
  const std::string longValue(5000, 'x');
  ASSERT_TRUE(setEnvironmentBeforeThreads(name, longValue));
  EXPECT_EQ(environmentValue(name), longValue);
}

TEST(Library, OpensSystemLibrariesAndSaysWhyNot) {
  std::string why;
  void* kernel = openLibrary("kernel32.dll", why);
  ASSERT_NE(kernel, nullptr) << why;
  EXPECT_NE(librarySymbol(kernel, "GetTickCount64"), nullptr);
  // A missing symbol is an ordinary null result.
  EXPECT_EQ(librarySymbol(kernel, "NoSuchFunction"), nullptr);
  EXPECT_EQ(openLibrary("tavrin-no-such-library.dll", why), nullptr);
  // The same words that errorWords gives for ERROR_MOD_NOT_FOUND, the error Windows reports for a
  // library it cannot find.
  EXPECT_EQ(why, "no such file or directory");
}

// Under ctest standard output is a pipe, and there is no console to look at.
TEST(Terminal, ConsoleReadsColourEscapes) {
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  // GetConsoleMode fails for a handle that is not a console, such as a pipe or a file, which makes
  // it the test for one.
  if (!::GetConsoleMode(output, &mode)) GTEST_SKIP() << "standard output is not a console";
  // The bit is cleared first, since a terminal may have it on already and the check would then
  // pass without enableColourEscapes. The other mode bits stay as they were.
  ASSERT_TRUE(::SetConsoleMode(output, mode & ~DWORD{ENABLE_VIRTUAL_TERMINAL_PROCESSING}));
  enableColourEscapes();
  // Read again, because `mode` still holds the value from before the change.
  ASSERT_TRUE(::GetConsoleMode(output, &mode));
  EXPECT_NE(mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING, 0U);
}

}  // namespace
}  // namespace tavrin::platform
