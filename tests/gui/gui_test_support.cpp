/*
 * Helpers for the window tests: they save screenshots, read values from the program's answers,
 * poll conditions and quote text for scripts given to eval. A failed screenshot marks the test as
 * failed but lets it go on.
 */
#include "gui_test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace tavrin::guitest {

std::string artefactDir() {
  const char* dir = std::getenv("TAVRIN_GUI_ARTEFACTS");
  const std::string path = dir != nullptr ? dir : "gui-artefacts";
  std::filesystem::create_directories(path);
  return path;
}

void screenshot(const std::string& name) {
  const std::string command = "import -window root '" + artefactDir() + "/" + name + ".png' 2>/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << "screenshot " << name;
}

int shellValue(const std::string& text, const std::string& key) {
  // In "width=800 visible=1" the key "width" gives 800. The first match counts, even at the end of
  // a longer key.
  const auto at = text.find(key + "=");
  return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + key.size() + 1);
}

bool windowVisible(GuiProcess& gui) { return gui.command("state").find("visible=1") != std::string::npos; }

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // With a limit of zero the condition is not tried at all.
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

std::string jsString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // The backslash itself is escaped too, so a\n typed as two characters stays two.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace tavrin::guitest
