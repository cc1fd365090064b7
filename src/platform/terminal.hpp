// The terminal that standard output may be.
#pragma once

namespace tavrin::platform {

// Lets the colour escapes of the log lines show where standard output is a console that must be
// told to read them; elsewhere the bytes go out as they are, and this does nothing.
void enableColourEscapes();

}  // namespace tavrin::platform
