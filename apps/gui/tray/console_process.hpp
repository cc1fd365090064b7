#pragma once
// One console window process, seen from the tray process: started with its end of the link, fed
// every stored line and then each new one, and watched until it ends. Start, end and the events
// run on the tray's UI thread (GLib's default main context); `send` may be called from any thread.
#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "link/console_link.hpp"
#include "tray/line_store.hpp"

namespace tavrin::gui {

class ConsoleProcess : public std::enable_shared_from_this<ConsoleProcess> {
 public:
  struct Events {
    std::function<void(ConsoleProcess&)> closing;   // the user closed the window
    std::function<void(const std::string&)> ended;  // it ended unbidden; the text says how
    std::function<void(std::string)> answer;        // a test command's answer line
  };

  // Starts `program` and begins feeding it; the error when it cannot be started.
  static std::shared_ptr<ConsoleProcess> start(const std::string& program, LineStore& lines, Events events,
                                               std::string& error);

  // Sends a frame after every line stored before the call.
  void send(link::Frame type, std::string_view payload);
  // Ends it on purpose: the link closes, and the process ends on its own; its end is no failure.
  void end();
  pid_t pid() const { return pid_; }

 private:
  ConsoleProcess(LineStore& lines, Events events) : lines_(lines), events_(std::move(events)) {}
  void feed();
  bool onReadable();  // false at the end of the stream
  void onExit(int status);

  LineStore& lines_;
  Events events_;
  pid_t pid_ = -1;
  int fd_ = -1;
  unsigned readWatch_ = 0;
  link::FrameReader reader_;
  std::mutex outMutex_;
  std::string out_;  // frames other than lines, sent once the lines before them are
  std::atomic<bool> outPending_{false};
  std::atomic<bool> stopping_{false};
  bool endedOnPurpose_ = false;  // UI thread
};

}  // namespace tavrin::gui
