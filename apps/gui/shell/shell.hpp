#pragma once
// The window shell: one application with web-view windows and a named-event channel
// to the pages. Native work runs on the UI thread (the thread that calls run); every operation
// here may be called from any other thread and waits for the UI thread where it says so.
// Hooks, menu actions and application-started handlers run on tasks of their own.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/page_files.hpp"
#include "shell/tasks.hpp"

namespace tavrin::shell {

struct Colour {
  std::uint8_t red = 255, green = 255, blue = 255, alpha = 255;
};

struct ApplicationSettings {
  std::string name;
  std::string description;
  FileTree pageFiles;  // served to the pages by the page file server under the shell's own origin
};

struct WindowSettings {
  std::string title;
  std::string startAddress = "/";  // a path on the page's own origin
  Colour background;
  int width = 800;
  int height = 600;
  std::string icon;  // PNG bytes; empty for none
};

// The closing event of a window; a hook that cancels it stops the shell's own handling
// (destroying the window, and with the last window, ending the application).
class ClosingEvent {
 public:
  void cancel() { cancelled_ = true; }
  bool cancelled() const { return cancelled_; }

 private:
  bool cancelled_ = false;
};

class Application;

class Window {
 public:
  struct Impl;
  explicit Window(std::unique_ptr<Impl> impl);
  ~Window();

  // Hooks run one after another on one task, before the shell's own handling. Register before run.
  void onClosing(std::function<void(ClosingEvent&)> hook);

  // Clears the hidden flag and shows the window (at once if its page has loaded, else when the
  // first load completes). Waits.
  void show();
  // Sets the hidden flag and hides the window. Waits.
  void hide();
  // Moves the window to the centre of its monitor's work area; before the native window exists
  // it asks for a centred start position. Waits.
  void centre();
  // Iconifies the window. Waits.
  void minimise();

  Impl& impl() { return *impl_; }

 private:
  void setHidden(bool hidden);

  std::unique_ptr<Impl> impl_;
};

class Application {
 public:
  struct Impl;
  explicit Application(ApplicationSettings settings);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The native window is made when the application runs.
  Window& createWindow(WindowSettings settings);

  // Runs on a task of its own each time the application starts (once per run).
  void onStarted(std::function<void()> handler);

  // What `answer` makes for a request to a path that the application serves: the bytes, and any
  // headers besides the content type.
  struct MadeAnswer {
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  // Answers requests for `path` on the page's origin with what `answer` makes for each (on the UI
  // thread), of the given content type, never cached. Register before run.
  void serve(std::string path, std::string contentType, std::function<MadeAnswer()> answer);

  // Blocks for the life of the application. Returns an error only when the shell cannot run.
  std::optional<std::string> run();

  // Asks every window to close and ends the event loop. Waits; does
  // nothing before the application runs.
  void quit();

  // Sends a named event to every window's page; dataJson is the JSON payload. Does not wait.
  void emit(std::string_view name, std::string_view dataJson);

#ifdef TAVRIN_GUI_TEST_HOOKS
  // Runs a test command on the first window ("<id> <command>"; see test_control.cpp) on the UI
  // thread; `answer` gets its answer line there, at once or later. Does not wait.
  void runTestCommand(std::string_view line, std::function<void(std::string)> answer);
#endif

 private:
  std::unique_ptr<Impl> impl_;
};

// Call first in main, before anything starts a thread: settles what the toolkit and the web engine
// read from the environment (the page drawn without the GPU, its script interpreted), which may not
// be written once threads run; the web engine's processes inherit it. The error when threads
// already run: the program may go on, at the cost of memory.
std::optional<std::string> prepareWindowProcess();

}  // namespace tavrin::shell
