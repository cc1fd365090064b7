#pragma once
// Streaming gzip decoder for answers the client asked to be compressed.
#include <memory>
#include <string>
#include <string_view>

#include "utils/result.hpp"

namespace tavrin::net {

class Gunzip {
 public:
  Gunzip();
  ~Gunzip();
  Gunzip(const Gunzip&) = delete;
  Gunzip& operator=(const Gunzip&) = delete;

  // Decodes the next compressed bytes; the output may be empty while a block is incomplete.
  // Concatenated members are decoded one after another.
  utils::Result<std::string> feed(std::string_view compressed);
  // Ends the input: fails when it stopped inside a member.
  utils::Result<std::string> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tavrin::net
