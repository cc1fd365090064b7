#include "utils/error_texts.hpp"

#include <boost/system/system_error.hpp>

#include "platform/error_words.hpp"
#include "text/text.hpp"

namespace tavrin::utils {

namespace {

// what with the first `localized` in it replaced by `fixed`.
std::string replaced(std::string what, const std::string& localized, const std::string& fixed) {
  if (const auto at = what.find(localized); !localized.empty() && at != std::string::npos)
    what.replace(at, localized.size(), fixed);
  return what;
}

}  // namespace

std::string errorMessage(int error) {
  std::string words = platform::errorWords(error);
  if (!words.empty()) words[0] = text::toUpperAscii(words[0]);
  return words;
}

std::string errorMessage(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category() || ec.category() == boost::system::generic_category())
    return errorMessage(ec.value());
  return ec.message();
}

std::string errorMessage(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return errorMessage(ec.value());
  return ec.message();
}

std::string faultText(const std::exception& fault) {
  if (const auto* error = dynamic_cast<const boost::system::system_error*>(&fault))
    return replaced(error->what(), error->code().message(), errorMessage(error->code()));
  if (const auto* error = dynamic_cast<const std::system_error*>(&fault))
    return replaced(error->what(), error->code().message(), errorMessage(error->code()));
  return fault.what();
}

}  // namespace tavrin::utils
