#pragma once
// What the GUI tests share: waiting, screenshots, shell commands and the page's script snippets.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "gui_process.hpp"

namespace tavrin::guitest {

std::string artefactDir();
// A screenshot of the whole screen, kept in the build tree for a person to look at.
void screenshot(const std::string& name);
// The number after "key=" in xdotool's --shell output; -1 when absent.
int shellValue(const std::string& text, const std::string& key);
// Visible, from the program's own view of its window.
bool windowVisible(GuiProcess& gui);
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit);
// A JavaScript string literal of the text (JSON's rules, which JavaScript reads too).
std::string jsString(std::string_view text);

inline constexpr const char* kLogCount = "window.__tavrinConsole.lineCount()";
// The line elements the log area holds now (only those near the view exist).
inline constexpr const char* kLineElements = "document.querySelectorAll('#logOutput .log-line')";

}  // namespace tavrin::guitest
