// A control channel for the GUI tests: enabled only when TAVRIN_GUI_TEST_CONTROL_FD names a socket
// that the test handed down. One command per line, "<id> <command>", answered by one line
// "<id> <answer>":
//   eval <script>  -> "ok <the script's value as text>" or "error <message>"
//   close          -> closes the first window as its close button does; "ok"
//   state          -> "ok visible=<0|1> above=<0|1>"
//   end-web-view   -> ends the web view's process, as a crash of it would; "ok"
//   clipboard      -> "ok <the clipboard's text>", with backslash and newline written \\ and \n
#include <cstdlib>
#include <memory>
#include <string>

#include "shell/gtk/gtk_shell.hpp"

namespace tavrin::shell::gtk {
namespace {

struct Control {
  Application::Impl& app;
  GIOChannel* channel;
};

struct Evaluation {
  Control* control;
  std::string id;
};

void answer(Control& control, std::string_view id, const std::string& line) {
  const std::string text = std::string(id) + " " + line + "\n";
  g_io_channel_write_chars(control.channel, text.data(), static_cast<gssize>(text.size()), nullptr, nullptr);
  g_io_channel_flush(control.channel, nullptr);
}

void onEvaluated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    answer(*evaluation->control, evaluation->id, std::string("error ") + (error != nullptr ? error->message : "no value"));
    if (error != nullptr) g_error_free(error);
    return;
  }
  char* text = jsc_value_to_string(value);
  answer(*evaluation->control, evaluation->id, std::string("ok ") + text);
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
  answer(*request->control, request->id, "ok " + escaped);
}

void runCommand(Control& control, std::string_view line) {
  const auto space = line.find(' ');
  const std::string_view id = line.substr(0, space);
  const std::string_view command = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  Window::Impl* window = control.app.windows.empty() ? nullptr : &control.app.windows.front()->impl();
  if (window == nullptr || window->window == nullptr) {
    answer(control, id, "error no window");
  } else if (command.starts_with("eval ")) {
    const std::string_view script = command.substr(5);
    webkit_web_view_evaluate_javascript(window->view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, onEvaluated, new Evaluation{&control, std::string(id)});
  } else if (command == "close") {
    gtk_window_close(GTK_WINDOW(window->window));
    answer(control, id, "ok");
  } else if (command == "end-web-view") {
    answer(control, id, "ok");
    webkit_web_view_terminate_web_process(window->view);
  } else if (command == "clipboard") {
    gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), onClipboardText,
                               new Evaluation{&control, std::string(id)});
  } else if (command == "state") {
    answer(control, id, std::string("ok visible=") + (gtk_widget_get_visible(window->window) ? "1" : "0") +
                        " above=" + (window->alwaysOnTop ? "1" : "0"));
  } else {
    answer(control, id, "error unknown command");
  }
}

gboolean onReadable(GIOChannel* channel, GIOCondition condition, gpointer data) {
  auto* control = static_cast<Control*>(data);
  if ((condition & G_IO_IN) == 0) return G_SOURCE_REMOVE;
  gchar* line = nullptr;
  gsize length = 0;
  const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) return G_SOURCE_REMOVE;
  if (line != nullptr) {
    std::string_view command(line, length);
    while (!command.empty() && (command.back() == '\n' || command.back() == '\r')) command.remove_suffix(1);
    runCommand(*control, command);
    g_free(line);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void startTestControl(Application::Impl& app) {
  const char* fdText = g_getenv("TAVRIN_GUI_TEST_CONTROL_FD");
  if (fdText == nullptr) return;
  const int fd = std::atoi(fdText);
  if (fd <= 2) return;
  GIOChannel* channel = g_io_channel_unix_new(fd);
  g_io_channel_set_encoding(channel, nullptr, nullptr);
  auto* control = new Control{app, channel};  // lives as long as the process
  g_io_add_watch(channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onReadable, control);
}

}  // namespace tavrin::shell::gtk
