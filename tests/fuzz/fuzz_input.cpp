#include "fuzz_input.hpp"

#include <cstdio>
#include <cstdlib>

namespace tavrin::fuzz {

void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace tavrin::fuzz
