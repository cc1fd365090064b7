#pragma once
// The GTK 3 + WebKitGTK 4.1 + Ayatana AppIndicator backend of the window shell.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/event_channel.hpp"
#include "shell/gtk/ui_queue.hpp"
#include "shell/page_file_server.hpp"
#include "shell/shell.hpp"

namespace tavrin::shell::gtk {

// The origin under which the shell serves the page files.
inline constexpr const char* kPageScheme = "tavrin";
inline constexpr const char* kPageOrigin = "tavrin://app";
// The message channel the page runtime posts to: "ready", "show", "top:1", "top:0".
inline constexpr const char* kMessageChannel = "tavrin";

}  // namespace tavrin::shell::gtk

namespace tavrin::shell {

struct Application::Impl {
  explicit Impl(ApplicationSettings given) : settings(std::move(given)), server(settings.pageFiles) {}

  // Ends the event loop because the shell cannot go on; run returns the error.
  void fail(std::string error);
  // UI thread: the quit sequence.
  void quitOnUi();

  ApplicationSettings settings;
  PageFileServer server;
  gtk::UiQueue ui;
  std::vector<std::unique_ptr<Window>> windows;
  std::vector<std::function<void()>> startedHandlers;
  struct MadePath {
    std::string path;
    std::string contentType;
    std::function<Application::MadeAnswer()> answer;
  };
  std::vector<MadePath> madePaths;  // see serve
  WebKitWebContext* webContext = nullptr;
  std::atomic<bool> running{false};  // set on the UI thread once the native parts exist
  bool shuttingDown = false;         // UI thread only
  std::optional<std::string> failure;
};

struct Window::Impl {
  Impl(Application::Impl& owner, WindowSettings given);

  // UI thread: makes the native window and starts loading the page.
  void start();
  // UI thread: raises the closing event; the hooks run on a task.
  void requestClose();
  void runClosingHooks();
  void showOnUi();
  void centreOnUi();
  void applyKeepAbove();
  void onPageMessage(std::string_view message);
  void onLoadFinished();
  void destroyNative();

  Application::Impl& app;
  WindowSettings settings;
  EventChannel channel;
  std::vector<std::function<void(ClosingEvent&)>> closingHooks;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // UI thread only once running.
  bool hidden = false;
  bool loaded = false;
  bool alwaysOnTop = false;
};

namespace gtk {
// UI thread: registers the page scheme on the web context: the application's made paths, else its
// page files.
void registerPageScheme(WebKitWebContext* context, const Application::Impl& app);
#ifdef TAVRIN_GUI_TEST_HOOKS
// UI thread: runs one test command ("<id> <command>", see test_control.cpp) on the first window
// and hands its answer line ("<id> <answer>") to `answer`, at once or later.
void runTestCommand(Application::Impl& app, std::string_view line, std::function<void(std::string)> answer);
#endif
}  // namespace gtk

}  // namespace tavrin::shell
