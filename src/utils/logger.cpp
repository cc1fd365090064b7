#include "utils/logger.hpp"

#include <unistd.h>

#include "utils/log_text.hpp"

namespace tavrin::utils {
namespace {

constexpr std::string_view kReset = "\x1b[0m";

void appendLevel(std::string& out, Level level) {
  switch (level) {
    case Level::Info: out.append("\x1b[32mINFO"); break;
    case Level::Warn: out.append("\x1b[33mWARN"); break;
    case Level::Error: out.append("\x1b[31mERROR"); break;
  }
  out.append(kReset);
}

std::string encodeKey(std::string_view key, std::size_t valueSize) {
  std::string out;
  out.reserve(key.size() + valueSize + 6);
  logtext::appendQuoted(out, key);
  out.append(": ");
  return out;
}

// Appends each non-empty encoded field, separated by ", " (also from what out already holds,
// unless first).
void appendFields(std::string& out, std::initializer_list<Field> fields, bool first) {
  for (const Field& field : fields) {
    if (field.encoded().empty()) continue;
    if (!first) out.append(", ");
    out.append(field.encoded());
    first = false;
  }
}

std::size_t fieldsSize(std::initializer_list<Field> fields) {
  std::size_t size = 0;
  for (const Field& field : fields) size += field.encoded().size() + 2;
  return size;
}

}  // namespace

Field text(std::string_view key, std::string_view value) {
  Field field;
  field.encoded_ = encodeKey(key, value.size() + 2);
  logtext::appendQuoted(field.encoded_, value);
  return field;
}

Field integer(std::string_view key, std::int64_t value) {
  Field field;
  field.encoded_ = encodeKey(key, 20);
  field.encoded_.append(std::to_string(value));
  return field;
}

Field duration(std::string_view key, std::chrono::nanoseconds value) {
  Field field;
  field.encoded_ = encodeKey(key, 24);
  logtext::appendQuoted(field.encoded_, formatDuration(value));
  return field;
}

Field error(std::string_view key, const std::optional<std::string>& message) {
  Field field;
  if (!message) return field;  // a null error is left out of the line
  field.encoded_ = encodeKey(key, message->size() + 2);
  logtext::appendQuoted(field.encoded_, *message);
  return field;
}

void Logger::log(Level level, std::string_view message, std::initializer_list<Field> fields) const {
  if (!writer_) return;
  const auto now = std::chrono::system_clock::now();

  const std::size_t ownFields = fieldsSize(fields);

  std::string line;
  line.reserve(64 + message.size() + context_.size() + ownFields);
  logtext::appendLocalTime(line, now);
  line.push_back('\t');
  appendLevel(line, level);
  line.push_back('\t');
  line.append(message);
  const std::size_t objectStart = line.size();
  line.append("\t{");
  line.append(context_);
  appendFields(line, fields, context_.empty());
  if (line.size() == objectStart + 2) {
    line.resize(objectStart);  // no field at all: the line ends with the message
  } else {
    line.push_back('}');
  }
  line.push_back('\n');

  if (auto failure = writer_->write(line)) {
    // The entry is lost; say so once on standard error, in one write, and carry on.
    std::string report = formatLocalTime(now);
    report.append(" write error: ");
    report.append(*failure);
    report.push_back('\n');
    FdWriter(STDERR_FILENO).write(report);
  }
}

Logger Logger::with(std::initializer_list<Field> fields) const {
  Logger derived = *this;
  appendFields(derived.context_, fields, derived.context_.empty());
  return derived;
}

Logger InitLogger(std::shared_ptr<Writer> writer) { return Logger(std::move(writer)); }

}  // namespace tavrin::utils
