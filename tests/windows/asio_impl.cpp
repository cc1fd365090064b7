// Asio, compiled once for the tests here (the build compiles it separately, and the utils layer
// that holds the product's copy is not ported yet).
#include <boost/asio/impl/src.hpp>
