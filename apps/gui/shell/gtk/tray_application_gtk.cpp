#include <gio/gio.h>

#include <atomic>
#include <optional>

#include "platform/environment.hpp"
#include "shell/gtk/tray_icon.hpp"
#include "shell/gtk/ui_queue.hpp"
#include "shell/tasks.hpp"
#include "shell/tray.hpp"

namespace tavrin::shell {

struct TrayApplication::Impl {
  std::string name;
  gtk::TrayIcon tray;
  gtk::UiQueue ui;
  std::vector<std::function<void()>> startedHandlers;
  std::atomic<bool> running{false};
  std::optional<std::string> failure;  // UI thread
};

TrayApplication::TrayApplication(std::string name) : impl_(std::make_unique<Impl>()) {
  impl_->name = name;
  impl_->tray.title = std::move(name);
}

TrayApplication::~TrayApplication() = default;

void TrayApplication::setImage(std::string png) { impl_->tray.image = std::move(png); }

void TrayApplication::setMenu(std::vector<MenuItem> items) { impl_->tray.menu = std::move(items); }

void TrayApplication::onStarted(std::function<void()> handler) { impl_->startedHandlers.push_back(std::move(handler)); }

bool TrayApplication::trayHostAvailable() const { return gtk::TrayIcon::hostAvailable(); }

std::optional<std::string> TrayApplication::run() {
  Impl& app = *impl_;
  if (!gtk_init_check(nullptr, nullptr)) return "cannot open the display: is DISPLAY set?";
  g_set_application_name(app.name.c_str());
  app.ui.open();
  app.tray.start();
  app.running = true;
  for (const auto& handler : app.startedHandlers) runTask(handler);
  gtk_main();
  app.ui.close();
  return app.failure;
}

void TrayApplication::quit() {
  Impl& app = *impl_;
  app.ui.invokeAndWait([&app] {
    if (!app.running) return;
    app.tray.remove();
    gtk_main_quit();
  });
}

void TrayApplication::fail(std::string error) {
  Impl& app = *impl_;
  auto end = [&app, error = std::move(error)] {
    if (!app.failure) app.failure = error;
    if (gtk_main_level() > 0) gtk_main_quit();
  };
  if (app.ui.onUiThread()) {
    end();
  } else {
    app.ui.post(std::move(end));
  }
}

void TrayApplication::post(std::function<void()> fn) { impl_->ui.post(std::move(fn)); }

// GDK opens GLX when it starts unless told not to; on a machine that renders in software that
// maps Mesa and LLVM, tens of megabytes for a process that draws only a menu. GDK 3 takes the
// setting from the environment alone. Of the processes this one starts, the console window's sets
// the same, and the others draw nothing.
std::optional<std::string> prepareTrayProcess() {
  if (platform::setEnvironmentBeforeThreads("GDK_GL", "disable")) return std::nullopt;
  return "the display opens with OpenGL: GDK_GL could not be set before other threads started";
}

bool claimSingleInstance(const std::string& id, std::function<void()> onAnotherStart) {
  GApplication* instance = g_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  GError* error = nullptr;
  if (g_application_register(instance, nullptr, &error) == FALSE) {
    // No session bus: nothing to share one instance through, so this start goes on alone.
    g_error_free(error);
    g_object_unref(instance);
    return true;
  }
  if (g_application_get_is_remote(instance) != FALSE) {
    g_application_activate(instance);
    if (GDBusConnection* bus = g_application_get_dbus_connection(instance))
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(instance);
    return false;
  }
  // Lives as long as the process: it holds the name. Activations arrive on the UI thread's loop.
  auto* handler = new std::function<void()>(std::move(onAnotherStart));
  g_signal_connect(
      instance, "activate",
      G_CALLBACK(+[](GApplication*, gpointer data) { runTask(*static_cast<std::function<void()>*>(data)); }), handler);
  return true;
}

}  // namespace tavrin::shell
