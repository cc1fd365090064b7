// Asio compiled once for the Windows tests that use it without the net library.
#include <boost/asio/impl/src.hpp>
