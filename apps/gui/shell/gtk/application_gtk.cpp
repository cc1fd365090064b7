#include <cstdio>

#include "shell/gtk/gtk_shell.hpp"

namespace tavrin::shell {

Application::Application(ApplicationSettings settings) : impl_(std::make_unique<Impl>(std::move(settings))) {}

Application::~Application() = default;

Window& Application::createWindow(WindowSettings settings) {
  impl_->windows.push_back(std::make_unique<Window>(std::make_unique<Window::Impl>(*impl_, std::move(settings))));
  return *impl_->windows.back();
}

TrayIcon& Application::createTrayIcon() {
  impl_->trays.push_back(std::make_unique<TrayIcon>(std::make_unique<TrayIcon::Impl>(*impl_)));
  return *impl_->trays.back();
}

void Application::onStarted(std::function<void()> handler) { impl_->startedHandlers.push_back(std::move(handler)); }

std::optional<std::string> Application::run() {
  Impl& app = *impl_;
  if (!gtk_init_check(nullptr, nullptr)) return "cannot open the display: is DISPLAY set?";
  g_set_application_name(app.settings.name.c_str());
  app.ui.open();

  // Nothing of the page is kept on disk, and it needs no cache.
  app.webContext = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(app.webContext, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  gtk::registerPageScheme(app.webContext, app.server);

  for (auto& window : app.windows) window->impl().start();
  for (auto& tray : app.trays) tray->impl().start();
  app.running = true;
  for (const auto& handler : app.startedHandlers) runTask(handler);
  gtk::startTestControl(app);

  gtk_main();

  app.ui.close();
  return app.failure;
}

void Application::quit() {
  Impl& app = *impl_;
  app.ui.invokeAndWait([&app] {
    if (app.running) app.quitOnUi();
  });
}

void Application::emit(std::string_view name, std::string_view dataJson) {
  const std::string script = dispatchScript(encodeEvent(name, dataJson));
  for (auto& window : impl_->windows) window->impl().channel.send(script);
}

void Application::Impl::quitOnUi() {
  if (!shuttingDown) {
    shuttingDown = true;
    for (auto& window : windows) window->impl().requestClose();
    for (auto& tray : trays) tray->impl().remove();
  }
  gtk_main_quit();
}

void Application::Impl::fail(std::string error) {
  if (!failure) failure = std::move(error);
  if (gtk_main_level() > 0) gtk_main_quit();
}

}  // namespace tavrin::shell
