/*
 * Puts the tray icon and its menu on the desktop through AppIndicator, with a GtkStatusIcon
 * standing in where no host shows indicators. Starting writes the image to a file, replaces the
 * library's fallback functions, then builds the indicator and the menu. The indicator carries a
 * pointer to its TrayIcon, through which the fallback finds the image folder, the title and the
 * menu. Clicks on menu entries are handed on with runTask.
 */
#include <libayatana-appindicator/app-indicator.h>

#include "platform/paths.hpp"
#include "shell/gtk/tray_icon.hpp"
#include "shell/tasks.hpp"

namespace tavrin::shell::gtk {
namespace {

constexpr const char* kIndicatorId = "tavrin-agent-gui";
constexpr const char* kIconName = "tavrin-agent-gui-tray";
// The program's own icon, installed with its desktop entry.
constexpr const char* kFallbackIconName = "tavrin-agent-gui";

// AppIndicator shows icons by file: lay the image into a private folder of the session
// (the session's runtime folder, else a fresh folder in the temp dir). Empty when it cannot be written.
std::string writeIconFile(const std::string& png) {
  std::string dir;
  if (const auto runtime = platform::sessionRuntimeFolder()) {
    dir = *runtime + "/tavrin-agent-gui";
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) dir.clear();
  }
  // Reached without a runtime folder, or when the subfolder in it could not be made.
  if (dir.empty()) {
    char* made = g_dir_make_tmp("tavrin-agent-gui-XXXXXX", nullptr);
    if (made == nullptr) return {};
    dir = made;
    g_free(made);
  }
  const std::string file = dir + "/" + kIconName + ".png";
  // The folder is returned, not the file, because AppIndicator looks the icon up by name in a
  // search folder: for "/run/user/1000/tavrin-agent-gui" it finds "tavrin-agent-gui-tray.png"
  // there.
  if (!g_file_set_contents(file.c_str(), png.data(), static_cast<gssize>(png.size()), nullptr)) return {};
  return dir;
}

// Without a status-notifier host, AppIndicator falls back to an XEmbed status icon. Its own
// fallback crashes (reads past a buffer), so the shell makes that icon itself: the same image,
// and the same menu on a left or right click.
constexpr const char* kTrayData = "tavrin-tray";

void popUpMenu(GtkStatusIcon*, gpointer data) {
  auto* tray = static_cast<TrayIcon*>(data);
  if (tray->menuWidget != nullptr) gtk_menu_popup_at_pointer(GTK_MENU(tray->menuWidget), nullptr);
}

// The "popup-menu" signal also passes a button and a time, so it needs a handler with this
// signature.
void popUpMenuAt(GtkStatusIcon* icon, guint, guint, gpointer data) { popUpMenu(icon, data); }

GtkStatusIcon* makeFallbackIcon(AppIndicator* indicator) {
  auto* tray = static_cast<TrayIcon*>(g_object_get_data(G_OBJECT(indicator), kTrayData));
  if (tray == nullptr) return nullptr;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkStatusIcon* icon = tray->iconDir.empty()
                            ? gtk_status_icon_new_from_icon_name(kFallbackIconName)
                            : gtk_status_icon_new_from_file((tray->iconDir + "/" + kIconName + ".png").c_str());
  gtk_status_icon_set_title(icon, tray->title.c_str());
  g_signal_connect(icon, "activate", G_CALLBACK(popUpMenu), tray);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(popUpMenuAt), tray);
  gtk_status_icon_set_visible(icon, TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return icon;
}

void dropFallbackIcon(AppIndicator*, GtkStatusIcon* icon) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_status_icon_set_visible(icon, FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_unref(icon);
}

// Changes the class, not one object, so it applies to every indicator in the process. The class
// reference is kept, which keeps the class and these two pointers in place.
void useOwnFallback() {
  auto* klass = static_cast<AppIndicatorClass*>(g_type_class_ref(APP_INDICATOR_TYPE));
  klass->fallback = makeFallbackIcon;
  klass->unfallback = dropFallbackIcon;
}

// The data points at the action inside TrayIcon::menu. An entry without an action does nothing
// when clicked.
void onMenuItem(GtkMenuItem*, gpointer data) {
  const auto& action = *static_cast<const std::function<void()>*>(data);
  if (action) runTask(action);
}

}  // namespace

void TrayIcon::start() {
  if (!image.empty()) iconDir = writeIconFile(image);
  useOwnFallback();
  AppIndicator* tray =
      iconDir.empty() ? app_indicator_new(kIndicatorId, kFallbackIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
                      : app_indicator_new_with_path(kIndicatorId, kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                    iconDir.c_str());
  // Stored as a bare pointer, so the TrayIcon must stay at the same address while the indicator
  // exists.
  g_object_set_data(G_OBJECT(tray), kTrayData, this);
  app_indicator_set_title(tray, title.c_str());

  menuWidget = gtk_menu_new();
  // A new widget has a floating reference; sinking it makes this object an owner of the menu until
  // remove gives that reference back.
  g_object_ref_sink(menuWidget);
  for (const MenuItem& item : menu) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
    // The pointer leads into the vector's own element, so the menu must not be changed or
    // reallocated once the entries exist.
    g_signal_connect(entry, "activate", G_CALLBACK(onMenuItem), const_cast<std::function<void()>*>(&item.action));
    gtk_menu_shell_append(GTK_MENU_SHELL(menuWidget), entry);
  }
  gtk_widget_show_all(menuWidget);
  app_indicator_set_menu(tray, GTK_MENU(menuWidget));
  app_indicator_set_status(tray, APP_INDICATOR_STATUS_ACTIVE);
  indicator = tray;
}

// Does nothing before start or on a second call, since the pointer is cleared below.
void TrayIcon::remove() {
  if (indicator == nullptr) return;
  auto* tray = static_cast<AppIndicator*>(indicator);
  app_indicator_set_status(tray, APP_INDICATOR_STATUS_PASSIVE);
  g_object_unref(tray);
  indicator = nullptr;
  if (menuWidget != nullptr) {
    // Destroying takes the menu apart; the unref then returns the reference taken in start.
    gtk_widget_destroy(menuWidget);
    g_object_unref(menuWidget);
    menuWidget = nullptr;
  }
}

bool TrayIcon::hostAvailable() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  // Blocks the caller for at most 2000 milliseconds. A missing bus, an error or a timeout all
  // count as no host.
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

}  // namespace tavrin::shell::gtk
