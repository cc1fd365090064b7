#pragma once
// The Ayatana AppIndicator tray icon of the GTK backend, with its XEmbed fallback.
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "shell/tray.hpp"

namespace tavrin::shell::gtk {

struct TrayIcon {
  void start();   // UI thread
  void remove();  // UI thread
  static bool hostAvailable();

  std::string title;
  std::string image;
  std::vector<MenuItem> menu;
  void* indicator = nullptr;  // AppIndicator*
  GtkWidget* menuWidget = nullptr;
  std::string iconDir;
};

}  // namespace tavrin::shell::gtk
