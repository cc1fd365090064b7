#include "http/exchange.hpp"

#include <algorithm>

#include "utils/header_names.hpp"

namespace tavrin::http {

bool bodyForbidden(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

Exchange::Exchange(IncomingRequest request, utils::Context context)
    : request_(std::move(request)), context_(std::move(context)) {}

std::string_view Exchange::header(std::string_view name) const {
  for (const auto& [key, value] : request_.headers)
    if (text::equalsIgnoreCase(key, name)) return value;
  return {};
}

std::string_view Exchange::param(std::string_view name) const {
  for (const auto& [key, value] : params_)
    if (key == name) return value;
  return {};
}

void Exchange::removeHeader(std::string_view name) {
  std::erase_if(answerHeaders_, [name](const auto& entry) { return text::equalsIgnoreCase(entry.first, name); });
}

void Exchange::setHeader(std::string_view name, std::string value) {
  removeHeader(name);
  answerHeaders_.emplace_back(utils::canonicalHeaderName(name), std::move(value));
}

void Exchange::addHeader(std::string_view name, std::string value) {
  answerHeaders_.emplace_back(utils::canonicalHeaderName(name), std::move(value));
}

void Exchange::status(int status) {
  if (!committed_) status_ = status;
}

void Exchange::commit(int status) {
  this->status(status);
  committed_ = true;
}

void Exchange::appendBody(std::string bytes) {
  committed_ = true;
  if (bodyForbidden(status_)) return;
  // Taken over rather than copied when it is the whole body: a record may be hundreds of MiB.
  if (answerBody_.empty())
    answerBody_ = std::move(bytes);
  else
    answerBody_.append(bytes);
}

void Exchange::answer(int status, std::string_view contentType, std::string body) {
  if (!committed_) {
    const bool hasType = std::any_of(answerHeaders_.begin(), answerHeaders_.end(), [](const auto& entry) {
      return text::equalsIgnoreCase(entry.first, "Content-Type");
    });
    if (!hasType) answerHeaders_.emplace_back("Content-Type", std::string(contentType));
  }
  commit(status);
  appendBody(std::move(body));
}

void Exchange::json(int status, std::string jsonText) {
  answer(status, "application/json; charset=utf-8", std::move(jsonText));
}

void Exchange::text(int status, std::string body) { answer(status, "text/plain; charset=utf-8", std::move(body)); }

}  // namespace tavrin::http
