#include "platform/terminal.hpp"

namespace tavrin::platform {

// Terminals on these systems read the escapes as they come.
void enableColourEscapes() {}

}  // namespace tavrin::platform
