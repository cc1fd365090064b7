#include "log_writer.hpp"

#include "relay_models/json.hpp"

namespace tavrin::gui {

std::optional<std::string> LogWriter::write(std::string_view line) {
  std::string data;
  data.reserve(line.size() + 16);
  data.push_back('[');
  relay::appendJsonString(data, line);
  data.push_back(']');
  app_.emit("log_line", data);
  return std::nullopt;
}

std::shared_ptr<LogWriter> NewLogWriter(shell::Application& app) { return std::make_shared<LogWriter>(app); }

}  // namespace tavrin::gui
