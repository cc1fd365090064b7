#pragma once
// The tray side of the window shell: GTK's event loop and one tray icon with a menu, and no web
// engine. Native work runs on the UI thread (the thread that calls run); every other operation may
// be called from any thread. Menu actions and started handlers run on tasks of their own.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::shell {

struct MenuItem {
  std::string label;
  std::function<void()> action;  // runs on a task of its own each time the item is chosen
};

class TrayApplication {
 public:
  struct Impl;
  explicit TrayApplication(std::string name);
  ~TrayApplication();
  TrayApplication(const TrayApplication&) = delete;
  TrayApplication& operator=(const TrayApplication&) = delete;

  void setImage(std::string png);                 // before run; empty: the program's own icon
  void setMenu(std::vector<MenuItem> items);      // before run
  void onStarted(std::function<void()> handler);  // before run; runs once the loop runs

  // Whether a tray host that shows status-notifier icons is present on the session now.
  bool trayHostAvailable() const;

  // Opens the display (without OpenGL, after prepareTrayProcess), shows the icon and blocks for
  // the life of the application. Returns an error only when the shell cannot run.
  std::optional<std::string> run();
  // Removes the icon and ends the event loop; waits. Does nothing before run.
  void quit();
  // Ends the event loop because the program cannot go on; run returns the error.
  void fail(std::string error);
  // Queues fn for the UI thread; does not wait. Dropped once the loop has ended.
  void post(std::function<void()> fn);

 private:
  std::unique_ptr<Impl> impl_;
};

// Call first in main, before anything starts a thread: tells the toolkit to open the display
// without OpenGL (the tray draws nothing that needs it, and GL would map the whole driver stack),
// through the environment, which it reads then and which may not be written once threads run. The
// processes this one starts inherit the setting. The error when threads already run: the program
// may go on, at the cost of the memory that GL takes.
std::optional<std::string> prepareTrayProcess();

// Makes this process the session's one instance named `id` (a D-Bus name). True when it is (or
// when there is no session bus to ask); `onAnotherStart` then runs on a task each time a later
// start asks. False when an instance already runs: it has been asked to activate, and this process
// should end.
bool claimSingleInstance(const std::string& id, std::function<void()> onAnotherStart);

}  // namespace tavrin::shell
