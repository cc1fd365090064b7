#pragma once
// What a route handler is given: the request's headers, path parameters, body and context,
// and the three kinds of answer.
#include <string>
#include <string_view>

#include "utils/context.hpp"

namespace tavrin::http {

class RequestContext {
 public:
  virtual ~RequestContext() = default;

  // The first value of the header, matched case-insensitively; empty when absent.
  virtual std::string_view header(std::string_view name) const = 0;
  // A path parameter by name (the percent-decoded segment); empty when absent.
  virtual std::string_view param(std::string_view name) const = 0;
  // The body, handed over once, so that the request's text need not be held while the answer is
  // made; empty afterwards.
  virtual std::string takeBody() = 0;
  // Ends when the client goes away.
  virtual const utils::Context& context() const = 0;

  // Content-Type "application/json; charset=utf-8" unless set; body is compact JSON text.
  virtual void json(int status, std::string jsonText) = 0;
  // Content-Type "text/plain; charset=utf-8" unless set.
  virtual void text(int status, std::string body) = 0;
  // The status is recorded; the answer goes out with an empty body when the chain ends.
  virtual void status(int status) = 0;
};

}  // namespace tavrin::http
