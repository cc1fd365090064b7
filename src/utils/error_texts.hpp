// The texts of system errors as the C locale gives them, whatever the process locale is: Asio's
// and the standard library's messages come from strerror, which follows the user's language.
#pragma once
#include <exception>
#include <string>
#include <system_error>

#include <boost/system/error_code.hpp>

namespace tavrin::utils {

// The message of a system error number (errno): "Connection refused".
std::string errorMessage(int error);

// ec's message: the table's words for the system's error numbers ("Connection refused"), the
// category's own text for every other category (Beast's, OpenSSL's, Asio's end of file).
std::string errorMessage(const boost::system::error_code& ec);
std::string errorMessage(const std::error_code& ec);

// fault.what(), with the message of a system error in it given in those words.
std::string faultText(const std::exception& fault);

}  // namespace tavrin::utils
