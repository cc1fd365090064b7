#pragma once
// What the GUI tests drive the program with. Built only into builds that also build the tests;
// in any other build these do nothing.
#include "tray/console_window.hpp"
#include "utils/logger.hpp"

namespace tavrin::gui {

#ifdef TAVRIN_GUI_TEST_HOOKS
// Writes the lines of the file named by TAVRIN_GUI_TEST_LINES through the log bridge, and serves
// test commands on the socket named by TAVRIN_GUI_TEST_CONTROL_FD.
void startTestHooks(ConsoleWindow& window, utils::Writer& bridge);
#else
inline void startTestHooks(ConsoleWindow&, utils::Writer&) {}
#endif

}  // namespace tavrin::gui
