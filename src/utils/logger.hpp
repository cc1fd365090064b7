#pragma once
// The console logger: one coloured text line per entry, written to a writer in one call.
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::utils {

// Receives whole log lines. Must accept concurrent calls.
class Writer {
 public:
  virtual ~Writer() = default;
  // Writes one line; returns the error text when the write failed.
  virtual std::optional<std::string> write(std::string_view line) = 0;
};

// The levels the agent logs at.
enum class Level { Info, Warn, Error };

// One named, typed value of an entry. Values are encoded when the field is made.
class Field {
 public:
  const std::string& encoded() const { return encoded_; }  // `"key": value`, empty when omitted
 private:
  friend Field text(std::string_view, std::string_view);
  friend Field integer(std::string_view, std::int64_t);
  friend Field duration(std::string_view, std::chrono::nanoseconds);
  friend Field error(std::string_view, const std::optional<std::string>&);
  std::string encoded_;
};

Field text(std::string_view key, std::string_view value);
Field integer(std::string_view key, std::int64_t value);
Field duration(std::string_view key, std::chrono::nanoseconds value);
// An error field; a null error (nullopt) leaves the field out of the line.
Field error(std::string_view key, const std::optional<std::string>& message);
inline Field error(const std::optional<std::string>& message) { return error("error", message); }

// Immutable; copies share the writer. Safe for use from any number of threads.
class Logger {
 public:
  Logger() = default;  // a logger with no writer drops every entry
  explicit Logger(std::shared_ptr<Writer> writer) : writer_(std::move(writer)) {}

  void info(std::string_view message, std::initializer_list<Field> fields = {}) const {
    log(Level::Info, message, fields);
  }
  void warn(std::string_view message, std::initializer_list<Field> fields = {}) const {
    log(Level::Warn, message, fields);
  }
  void error(std::string_view message, std::initializer_list<Field> fields = {}) const {
    log(Level::Error, message, fields);
  }

  // A logger whose lines carry this logger's fields followed by these.
  Logger with(std::initializer_list<Field> fields) const;

 private:
  void log(Level level, std::string_view message, std::initializer_list<Field> fields) const;

  std::shared_ptr<Writer> writer_;
  std::string context_;  // encoded fields, each preceded by ", " except the first
};

Logger InitLogger(std::shared_ptr<Writer> writer);

// Helpers shared by the line encoder and its tests.
std::string formatDuration(std::chrono::nanoseconds value);
std::string formatLocalTime(std::chrono::system_clock::time_point when);  // 2025-03-07T14:05:09.042+0100

// A writer over a file descriptor, one write(2) per line (standard output for the headless agent).
class FdWriter final : public Writer {
 public:
  explicit FdWriter(int fd);
  std::optional<std::string> write(std::string_view line) override;

 private:
  int fd_;
};

}  // namespace tavrin::utils
