#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/environment.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace tavrin::shell {

namespace {

// The web view's processes keep what they freed (the script heap's garbage, the allocator's free
// pages) until told that memory is short, so what a burst of lines left would stay for as long as the
// window does, in an amount that depends on where the burst happened to end. Past 16 MiB of their own
// memory, which a page passes with a few tens of thousands of lines, they hand free pages back to the
// system and collect the script heap soon, checked every 2 s: a few seconds after a burst, the
// console holds what its lines need. Measured under Xvfb: about 0.3% of a core more while the window
// is shown and idle. Past 8 MiB they also drop caches. Nothing is ever killed for its size.
WebKitMemoryPressureSettings* memoryPressureSettings() {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, 32);  // MiB
  webkit_memory_pressure_settings_set_conservative_threshold(settings, 0.25);
  webkit_memory_pressure_settings_set_strict_threshold(settings, 0.5);
  webkit_memory_pressure_settings_set_kill_threshold(settings, 0);
  webkit_memory_pressure_settings_set_poll_interval(settings, 2);
  return settings;
}

// The machine's first render node, as the kernel numbers them (renderD128 is the first GPU's name,
// and it is the answer when there is none: nothing then opens it).
std::string firstRenderNode() {
  std::string first;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    const std::string path = entry.path().string();
    if (entry.path().filename().string().starts_with("renderD") && (first.empty() || path < first)) first = path;
  }
  return first.empty() ? "/dev/dri/renderD128" : first;
}

}  // namespace

std::optional<std::string> prepareWindowProcess() {
  struct Setting {
    const char* name;
    std::string value;
    bool keep = false;  // a value the user gives stays
  };
  const Setting settings[] = {
      // The page is drawn without the GPU (the web view's settings): so GTK needs no GL, and the web
      // engine hands its frames over in shared memory instead of GPU buffers. Together they take
      // about 5 MiB off this process's PSS (measured under Xvfb).
      {"GDK_GL", "disable"},
      {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
      // The page's script is light (it keeps lines and builds the HTML of the few on screen; parsing
      // and layout are the engine's own code), so it runs in the script engine's interpreter: no
      // compiled code, and no compiler's memory. Measured under Xvfb: the console and its processes
      // about 8 MiB smaller 10 s after start, and at their peak during a burst of lines some 50 MiB
      // smaller; a batch of lines is placed in much the same time.
      {"JSC_useJIT", "0"},
      // The web engine opens a GL display in this process only to learn which render device to pass
      // to its web process, unless it is named; under Mesa that maps the GL driver and LLVM, about
      // 24 MiB of this process's PSS. Naming the first render node (the display's own on a machine
      // with one GPU; the page is drawn without the GPU in any case) leaves GL out of this process.
      {"WEBKIT_WEB_RENDER_DEVICE_FILE", firstRenderNode(), true},
  };
  for (const auto& [name, value, keep] : settings)
    if (!platform::setEnvironmentBeforeThreads(name, value, keep))
      return std::string("the window may take more memory: ") + name + " could not be set before other threads started";
  return std::nullopt;
}

Application::Application(ApplicationSettings settings) : impl_(std::make_unique<Impl>(std::move(settings))) {}

Application::~Application() = default;

Window& Application::createWindow(WindowSettings settings) {
  impl_->windows.push_back(std::make_unique<Window>(std::make_unique<Window::Impl>(*impl_, std::move(settings))));
  return *impl_->windows.back();
}

void Application::onStarted(std::function<void()> handler) { impl_->startedHandlers.push_back(std::move(handler)); }

void Application::serve(std::string path, std::string contentType, std::function<MadeAnswer()> answer) {
  impl_->madePaths.push_back({std::move(path), std::move(contentType), std::move(answer)});
}

std::optional<std::string> Application::run() {
  Impl& app = *impl_;
  if (!gtk_init_check(nullptr, nullptr)) return "cannot open the display: is DISPLAY set?";
  g_set_application_name(app.settings.name.c_str());
  app.ui.open();

  // Nothing of the page is kept on disk, and it needs no cache.
  WebKitMemoryPressureSettings* pressure = memoryPressureSettings();
  webkit_website_data_manager_set_memory_pressure_settings(pressure);  // the network process's
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  app.webContext = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                   "memory-pressure-settings", pressure, nullptr));
  g_object_unref(data);
  webkit_memory_pressure_settings_free(pressure);
  webkit_web_context_set_cache_model(app.webContext, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  gtk::registerPageScheme(app.webContext, app);

  for (auto& window : app.windows) window->impl().start();
  app.running = true;
  for (const auto& handler : app.startedHandlers) runTask(handler);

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
  const std::string event = encodeEvent(name, dataJson);
  for (auto& window : impl_->windows) window->impl().channel.send(event);
}

#ifdef TAVRIN_GUI_TEST_HOOKS
void Application::runTestCommand(std::string_view line, std::function<void(std::string)> answer) {
  impl_->ui.post([app = impl_.get(), line = std::string(line), answer = std::move(answer)]() mutable {
    gtk::runTestCommand(*app, line, std::move(answer));
  });
}
#endif

void Application::Impl::quitOnUi() {
  if (!shuttingDown) {
    shuttingDown = true;
    for (auto& window : windows) window->impl().requestClose();
  }
  gtk_main_quit();
}

void Application::Impl::fail(std::string error) {
  if (!failure) failure = std::move(error);
  if (gtk_main_level() > 0) gtk_main_quit();
}

}  // namespace tavrin::shell
