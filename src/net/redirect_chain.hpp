#pragma once
// The redirect policy as a chain of hops, without I/O: the caller sends the current hop, and the
// chain says what its answer leads to. Both clients run it the same way:
//
//   auto chain = RedirectChain::start(request);               // or the URL's parse error
//   for (;;) {
//     send chain->hop() and read the answer's head;
//     auto next = chain->follow(status, headers);
//     if (auto* failure = std::get_if<RedirectChain::Failure>(&next)) fail with failure->cause;
//     if (std::holds_alternative<RedirectChain::Final>(next)) break;   // the answer is the reply
//   }                                                                   // else: a Hop, now current
#include <string>
#include <variant>

#include <boost/url/url.hpp>

#include "net/client.hpp"
#include "net/hop.hpp"
#include "utils/result.hpp"

namespace tavrin::net {

class RedirectChain {
 public:
  // The answer is the reply: it is no redirect, or one without a Location.
  struct Final {};
  // The chain stops: a Location that does not parse, or one redirect too many.
  struct Failure {
    std::string cause;
    std::string url;  // the request the failure is told of
  };
  using Next = std::variant<Final, Hop, Failure>;

  // The chain of request, its body moved out; fails with the URL's parse error.
  static utils::Result<RedirectChain> start(Request& request);

  // The request to send now.
  const Hop& hop() const { return hop_; }
  // Whether the current hop follows a redirect.
  bool redirected() const { return sent_ > 0; }

  // What the current hop's answer leads to. A Hop becomes the current one.
  Next follow(int status, const Headers& headers);

 private:
  explicit RedirectChain(Hop first) : hop_(std::move(first)), firstUrl_(hop_.url) {}

  Hop hop_;
  boost::urls::url firstUrl_;
  int sent_ = 0;  // hops sent before the current one
};

}  // namespace tavrin::net
