// The job-stream decoder and its surrogate filter on arbitrary bytes, arriving in uneven parts.
// The parts must not matter: the same records and the same ending come out as when the whole
// stream arrives at once.
#include "fuzz_input.hpp"
#include "relay_models/json.hpp"
#include "surrogate_filter.hpp"

namespace {

using Stream = tavrin::relay::APIRequestStream;

// The records in JSON form, then "end", or "error: <kind>" when the stream failed.
std::vector<std::string> decode(const std::vector<std::string_view>& parts) {
  Stream stream;
  std::vector<std::string> out;
  const auto drain = [&]() {
    for (;;) {
      auto next = stream.next();
      if (next.status == Stream::Status::Value) {
        out.push_back(tavrin::relay::toJson(next.value));
        continue;
      }
      if (next.status == Stream::Status::Error) out.push_back("error");
      if (next.status == Stream::Status::End) out.push_back("end");
      return next.status;
    }
  };
  for (auto part : parts) {
    stream.feed(part);
    if (drain() == Stream::Status::Error) return out;
  }
  stream.finishClean();
  const auto last = drain();
  FUZZ_CHECK(last == Stream::Status::End || last == Stream::Status::Error);
  // An ending is final.
  FUZZ_CHECK(stream.next().status == last);
  return out;
}

std::string filter(const std::vector<std::string_view>& parts) {
  tavrin::relay::detail::SurrogateFilter filter;
  std::string out;
  for (auto part : parts) filter.feed(part, out);
  filter.finish(out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tavrin::fuzz::Input input(data, size);
  const auto seed = input.until('\0');
  const auto stream = input.rest();
  const std::vector<std::string_view> whole{stream};
  const auto parts = tavrin::fuzz::chunks(stream, seed);

  FUZZ_CHECK(decode(parts) == decode(whole));
  const auto filtered = filter(parts);
  FUZZ_CHECK(filtered == filter(whole));
  // Escapes are rewritten in place, and finish() releases every byte held back.
  FUZZ_CHECK(filtered.size() == stream.size());
  return 0;
}
