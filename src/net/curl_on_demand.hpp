#pragma once
// libcurl is opened on first use instead of at start: loading it and the libraries it needs is
// most of the program's start-up, and only the API server's exchanges use it. The libcurl entry
// points that src/net calls are defined in curl_on_demand.cpp and forward to the library.
#include <string>

namespace tavrin::net {

// Opens and initialises libcurl once, on the first call from any thread. Empty when it is
// ready, else why it could not be opened; no curl function may be called then.
const std::string& curlLoadFailure();

}  // namespace tavrin::net
