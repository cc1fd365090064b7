// The texts that go on the wire and into the log read the same in every locale: under a German
// locale, dates keep their English names and error numbers their English words.
#include <gtest/gtest.h>

#include <netdb.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "platform/error_words.hpp"
#include "platform/time.hpp"
#include "support/environment.hpp"
#include "text/text.hpp"
#include "utils/error_texts.hpp"

namespace tavrin {
namespace {

// The process runs in de_DE.UTF-8, as the desktop program does once GTK has set the locale from
// the environment; scripts/setup generates that locale.
class GermanLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "the de_DE.UTF-8 locale is missing";
    // The locale must show: strerror itself speaks German now.
    ASSERT_STRNE(std::strerror(ECONNREFUSED), "Connection refused");
  }
  void TearDown() override { std::setlocale(LC_ALL, saved_.c_str()); }

 private:
  std::string saved_;
};

// TZ for as long as it lives; the C library reads it again at each change.
class TimeZone {
 public:
  explicit TimeZone(const std::string& tz) {
    env_.emplace(std::vector<std::string>{"TZ=" + tz});
    tzset();
  }
  ~TimeZone() {
    env_.reset();
    tzset();
  }
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

 private:
  std::optional<testing::ScopedEnvironment> env_;
};

TEST_F(GermanLocale, HttpDateHasEnglishNames) {
  struct Case {
    std::time_t seconds;
    const char* date;
  };
  for (const auto& c : std::vector<Case>{{0, "Thu, 01 Jan 1970 00:00:00 GMT"},
                                         {1709456701, "Sun, 03 Mar 2024 09:05:01 GMT"},
                                         {1746143999, "Thu, 01 May 2025 23:59:59 GMT"},
                                         {1797579557, "Fri, 18 Dec 2026 07:39:17 GMT"}})
    EXPECT_EQ(platform::httpDate(c.seconds), c.date) << c.seconds;
}

TEST_F(GermanLocale, LocalTimeCarriesTheZonesOffset) {
  struct Case {
    const char* tz;
    int hour;
    int minute;
    long offset;
  };
  // 1797579557 is 07:39:17 UTC. POSIX zone strings need no zone database: "<-0930>9:30" is 9 h 30
  // min west of UTC.
  for (const auto& c : std::vector<Case>{{"UTC0", 7, 39, 0},
                                         {"<-0930>9:30", 22, 9, -(9 * 3600 + 30 * 60)},
                                         {"<+0530>-5:30", 13, 9, 5 * 3600 + 30 * 60},
                                         {"CET-1", 8, 39, 3600}}) {
    TimeZone zone(c.tz);
    const auto t = platform::localTime(1797579557);
    EXPECT_EQ(t.hour, c.hour) << c.tz;
    EXPECT_EQ(t.minute, c.minute) << c.tz;
    EXPECT_EQ(t.second, 17) << c.tz;
    EXPECT_EQ(t.utcOffset, c.offset) << c.tz;
  }
  TimeZone west("<-0930>9:30");
  const auto t = platform::localTime(1797579557);
  EXPECT_EQ(t.day, 17);
  EXPECT_EQ(t.month, 12);
  EXPECT_EQ(t.year, 2026);
  EXPECT_EQ(t.weekday, 4);
}

TEST_F(GermanLocale, ErrorWordsAreEnglish) {
  struct Case {
    int error;
    const char* words;
  };
  for (const auto& c : std::vector<Case>{{ECONNREFUSED, "connection refused"},
                                         {ECONNRESET, "connection reset by peer"},
                                         {ETIMEDOUT, "connection timed out"},
                                         {ENETUNREACH, "network is unreachable"},
                                         {EHOSTUNREACH, "no route to host"},
                                         {EMFILE, "too many open files"},
                                         {EPIPE, "broken pipe"},
                                         {ENOENT, "no such file or directory"},
                                         {4095, "errno 4095"}})
    EXPECT_EQ(platform::errorWords(c.error), c.words) << c.error;

  struct LookupCase {
    int code;
    int systemError;
    const char* words;
  };
  for (const auto& c : std::vector<LookupCase>{{EAI_NONAME, 0, "no such host"},
                                               {EAI_NODATA, 0, "no such host"},
                                               {EAI_AGAIN, 0, "Temporary failure in name resolution"},
                                               {EAI_SYSTEM, EMFILE, "too many open files"},
                                               {EAI_SYSTEM, 0, "System error"}})
    EXPECT_EQ(platform::lookupErrorWords(c.code, c.systemError), c.words) << c.code;
}

// Every number in the table reads as the C locale's strerror does, first letter lowered, so that
// no existing text changes; likewise getaddrinfo's codes.
TEST(ErrorWords, MatchTheCLocaleText) {
  const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  ASSERT_NE(c, static_cast<locale_t>(nullptr));
  for (int error = 1; error < 134; ++error) {
    const std::string words = platform::errorWords(error);
    if (words.starts_with("errno ")) continue;
    EXPECT_EQ(words, text::lowerFirst(strerror_l(error, c))) << error;
  }
  freelocale(c);
  for (int code : {EAI_BADFLAGS, EAI_AGAIN, EAI_FAIL, EAI_FAMILY, EAI_SOCKTYPE, EAI_SERVICE, EAI_MEMORY, EAI_OVERFLOW,
                   EAI_ADDRFAMILY})
    EXPECT_EQ(platform::lookupErrorWords(code, 0), gai_strerror(code)) << code;
}

TEST_F(GermanLocale, SystemErrorMessagesAreEnglish) {
  const boost::system::error_code refused(ECONNREFUSED, boost::system::system_category());
  EXPECT_EQ(utils::errorMessage(refused), "Connection refused");
  EXPECT_EQ(utils::errorMessage(std::error_code(EPIPE, std::generic_category())), "Broken pipe");
  EXPECT_EQ(utils::errorMessage(boost::asio::error::make_error_code(boost::asio::error::eof)), "End of file");
  EXPECT_EQ(utils::errorMessage(EMFILE), "Too many open files");

  const std::string boostFault = utils::faultText(boost::system::system_error(refused, "write"));
  EXPECT_TRUE(boostFault.starts_with("write: Connection refused")) << boostFault;
  EXPECT_EQ(utils::faultText(std::system_error(ECONNRESET, std::system_category(), "read")),
            "read: Connection reset by peer");
  EXPECT_EQ(utils::faultText(std::runtime_error("plain")), "plain");
}

}  // namespace
}  // namespace tavrin
