#pragma once
// A tray host for the tests: owns org.kde.StatusNotifierWatcher on the session bus, records the
// items that register, and chooses entries of an item's menu over com.canonical.dbusmenu, as a
// desktop's tray does when the user clicks.
#include <gio/gio.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavrin::guitest {

class TrayHost {
 public:
  TrayHost();
  ~TrayHost();

  // Takes the watcher's name; false when it could not be had.
  bool start();
  // Gives the name up: the session then has no tray host.
  void stop();

  // The registered item's bus name and object path, once one has registered.
  std::optional<std::pair<std::string, std::string>> waitForItem(std::chrono::milliseconds limit);
  // The labels of the item's menu entries, in order.
  std::vector<std::string> menuLabels();
  // Chooses the entry with this label ("clicked"); false when there is none.
  bool choose(const std::string& label);

  void onRegister(const std::string& service, const std::string& sender);
  void setUpOnHostThread();

 private:
  std::vector<std::pair<int, std::string>> menuEntries(std::string& menuService, std::string& menuPath);

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  GDBusConnection* bus_ = nullptr;
  guint ownerId_ = 0;
  guint objectId_ = 0;
  std::mutex mutex_;
  std::optional<std::pair<std::string, std::string>> item_;
  bool nameAcquired_ = false;
  bool nameLost_ = false;
};

}  // namespace tavrin::guitest
