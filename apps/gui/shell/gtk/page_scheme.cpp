// Serves the page files to the web view under the shell's own URI scheme.
#include <libsoup/soup.h>

#include <optional>
#include <string_view>
#include <utility>

#include "shell/gtk/gtk_shell.hpp"

namespace tavrin::shell::gtk {
namespace {

// The answer of one of the application's made paths, if the request is for one.
std::optional<PageResponse> madeAnswer(const Application::Impl& app, std::string_view path) {
  // The first entry whose path equals the request's exactly wins, so a later duplicate is never
  // reached. The answer is made anew for each request.
  for (const auto& made : app.madePaths) {
    if (made.path == path) {
      Application::MadeAnswer answer = made.answer();
      PageResponse response{.status = 200,
                            .headers = {{"Content-Type", made.contentType}, {"Cache-Control", "no-store"}},
                            .body = std::move(answer.body)};
      for (auto& header : answer.headers) response.headers.push_back(std::move(header));
      return response;
    }
  }
  return std::nullopt;
}

// Runs once for each request under the scheme. It tries the made paths first and falls back to the
// file server, so a made path hides a page file of the same name.
void servePageRequest(WebKitURISchemeRequest* request, gpointer data) {
  const auto& app = *static_cast<const Application::Impl*>(data);
  PageRequest page;
  // WebKit may return null for the method, the path or the headers; the field then keeps the
  // default of PageRequest.
  if (const char* method = webkit_uri_scheme_request_get_http_method(request)) page.method = method;
  if (const char* path = webkit_uri_scheme_request_get_path(request)) page.path = path;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) page.headers.emplace_back(name, value);
  }

  std::optional<PageResponse> made = madeAnswer(app, page.path);
  PageResponse answer = made ? std::move(*made) : app.server.serve(page);

  // The body moves to the heap because WebKit reads the stream after this function has returned.
  // The free function deletes the string when the last reference to the bytes goes.
  auto* body = new std::string(std::move(answer.body));
  const auto size = body->size();
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), size, [](gpointer owned) { delete static_cast<std::string*>(owned); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream holds its own reference, so the string now lives exactly as long as the stream
  // needs it.
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    // WebKit takes the MIME type through a setter of its own. The comparison is case-sensitive, so
    // a header spelled "content-type" is only sent along as a header.
    if (name == "Content-Type") {
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
    }
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

void registerPageScheme(WebKitWebContext* context, const Application::Impl& app) {
  // The context keeps a bare pointer to the application, with no destroy notification, so the
  // application must outlive every request. The cast only fits the gpointer parameter; the handler
  // reads it as const again.
  webkit_web_context_register_uri_scheme(context, kPageScheme, servePageRequest, const_cast<Application::Impl*>(&app),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
}

}  // namespace tavrin::shell::gtk
