// The GUI tests' commands to the window (built only with the tests). One command per line,
// "<id> <command>", answered by one line "<id> <answer>":
//   eval <script>  -> "ok <the script's value as text>" or "error <message>"
//   close          -> closes the first window as its close button does; "ok"
//   state          -> "ok visible=<0|1> above=<0|1>"
//   end-web-view   -> ends the web view's process, as a crash of it would; "ok"
//   clipboard      -> "ok <the clipboard's text>", with backslash and newline written \\ and \n
#include <functional>
#include <memory>
#include <string>

#include "shell/gtk/gtk_shell.hpp"

namespace tavrin::shell::gtk {
namespace {

using Answer = std::function<void(std::string)>;

// A command waiting for its answer.
struct Evaluation {
  Answer answer;
  std::string id;
  void reply(const std::string& text) const { answer(id + " " + text); }
};

void onEvaluated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    evaluation->reply(std::string("error ") + (error != nullptr ? error->message : "no value"));
    if (error != nullptr) g_error_free(error);
    return;
  }
  char* text = jsc_value_to_string(value);
  evaluation->reply(std::string("ok ") + text);
  g_free(text);
  g_object_unref(value);
}

void onClipboardText(GtkClipboard*, const gchar* text, gpointer data) {
  std::unique_ptr<Evaluation> request(static_cast<Evaluation*>(data));
  std::string escaped;
  for (const char* c = text != nullptr ? text : ""; *c != '\0'; ++c) {
    if (*c == '\\') {
      escaped += "\\\\";
    } else if (*c == '\n') {
      escaped += "\\n";
    } else {
      escaped += *c;
    }
  }
  request->reply("ok " + escaped);
}

}  // namespace

void runTestCommand(Application::Impl& app, std::string_view line, Answer answer) {
  const auto space = line.find(' ');
  const Evaluation request{std::move(answer), std::string(line.substr(0, space))};
  const std::string_view command = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  Window::Impl* window = app.windows.empty() ? nullptr : &app.windows.front()->impl();
  if (window == nullptr || window->window == nullptr) {
    request.reply("error no window");
  } else if (command.starts_with("eval ")) {
    const std::string_view script = command.substr(5);
    webkit_web_view_evaluate_javascript(window->view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, onEvaluated, new Evaluation(request));
  } else if (command == "close") {
    gtk_window_close(GTK_WINDOW(window->window));
    request.reply("ok");
  } else if (command == "end-web-view") {
    request.reply("ok");
    webkit_web_view_terminate_web_process(window->view);
  } else if (command == "clipboard") {
    gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), onClipboardText, new Evaluation(request));
  } else if (command == "state") {
    request.reply(std::string("ok visible=") + (gtk_widget_get_visible(window->window) ? "1" : "0") +
                  " above=" + (window->alwaysOnTop ? "1" : "0"));
  } else {
    request.reply("error unknown command");
  }
}

}  // namespace tavrin::shell::gtk
