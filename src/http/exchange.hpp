#pragma once
// One request on its way through the router: what the client sent and the answer being built.
// Free of Beast so that the router, the CORS filter and the handlers stay light to compile.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/request_context.hpp"
#include "utils/context.hpp"

namespace tavrin::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct IncomingRequest {
  std::string method;
  std::string path;      // percent-decoded
  std::string rawQuery;  // after "?", as sent
  HeaderList headers;    // as received, in order
  std::string body;
  std::string clientAddress;
};

class Exchange final : public RequestContext {
 public:
  Exchange(IncomingRequest request, utils::Context context);

  // RequestContext
  std::string_view header(std::string_view name) const override;
  std::string_view param(std::string_view name) const override;
  std::string takeBody() override { return std::move(request_.body); }
  const utils::Context& context() const override { return context_; }
  void json(int status, std::string jsonText) override;
  void text(int status, std::string body) override;
  void status(int status) override;

  const IncomingRequest& request() const { return request_; }
  void setParams(std::vector<std::pair<std::string_view, std::string>> params) { params_ = std::move(params); }

  // Answer headers: set replaces every earlier value of the name, add appends one more line.
  void setHeader(std::string_view name, std::string value);
  void addHeader(std::string_view name, std::string value);
  void removeHeader(std::string_view name);
  // The two ways to answer. commit records the status unless one is committed already, and
  // fixes it and the headers: later status changes are ignored. appendBody commits the status
  // recorded so far, then appends (nothing for a status without a body).
  void commit(int status);
  void appendBody(std::string bytes);

  int answerStatus() const { return status_; }
  bool committed() const { return committed_; }
  const HeaderList& answerHeaders() const { return answerHeaders_; }
  // The body, handed over once when the answer goes out.
  std::string takeAnswerBody() { return std::move(answerBody_); }

  // Errors shown in the access line.
  void recordError(std::string message) { errors_.push_back(std::move(message)); }
  const std::vector<std::string>& errors() const { return errors_; }

  // The connection broke while the answer was being made: nothing more is sent.
  void markBroken() { broken_ = true; }
  bool broken() const { return broken_; }

 private:
  // json and text: the content type unless one is set, then commit and appendBody.
  void answer(int status, std::string_view contentType, std::string body);

  IncomingRequest request_;
  utils::Context context_;
  std::vector<std::pair<std::string_view, std::string>> params_;

  int status_ = 200;
  bool committed_ = false;  // status and headers are final; the answer goes out as they are
  bool broken_ = false;
  HeaderList answerHeaders_;
  std::string answerBody_;
  std::vector<std::string> errors_;
};

// True for statuses whose answers carry no body: 1xx, 204 and 304.
bool bodyForbidden(int status);

}  // namespace tavrin::http
