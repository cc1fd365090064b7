// UTF-8 text as Windows' wide-character functions take it, and back. Implemented for Windows
// only: only code in a windows/ folder calls it.
#pragma once
#include <string>

namespace tavrin::platform {

// The UTF-16 form of UTF-8 text; invalid bytes become U+FFFD.
std::wstring wideText(const std::string& utf8);
// The UTF-8 form of UTF-16 text.
std::string utf8Text(const std::wstring& wide);

}  // namespace tavrin::platform
