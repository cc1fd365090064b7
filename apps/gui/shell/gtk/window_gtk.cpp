#include <algorithm>
#include <cstring>
#include <string>

#include "shell/gtk/gtk_shell.hpp"

namespace tavrin::shell {
namespace {

using WindowImpl = Window::Impl;

GdkPixbuf* pixbufFromPng(const std::string& png) {
  if (png.empty()) return nullptr;
  GInputStream* stream = g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
  g_object_unref(stream);
  return pixbuf;
}

WebKitSettings* makeSettings() {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  // A log console needs no GPU compositing; without it the web process stays far smaller.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return settings;
}

gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<WindowImpl*>(data)->requestClose();
  return TRUE;  // the hooks decide on a task; the shell's own handling follows them there
}

gboolean onMap(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<WindowImpl*>(data)->applyKeepAbove();
  return FALSE;
}

// Ctrl + wheel and pinch would zoom the page; the console has a fixed size of text.
gboolean onScroll(GtkWidget*, GdkEventScroll* event, gpointer) {
  return (event->state & GDK_CONTROL_MASK) != 0 ? TRUE : FALSE;
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) static_cast<WindowImpl*>(data)->onLoadFinished();
}

gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto& window = *static_cast<WindowImpl*>(data);
  if (!window.loaded) window.app.fail(std::string("the page could not be loaded: ") + (error ? error->message : uri));
  return FALSE;
}

void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& window = *static_cast<WindowImpl*>(data);
  window.app.fail(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "the web view ran out of memory"
                                                                     : "the web view's process ended");
}

// The page is the log console: it never leaves its own origin, so a link cannot take the log away.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitURIRequest* request =
      webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(navigation));
  const char* uri = webkit_uri_request_get_uri(request);
  const bool own = uri != nullptr && std::strncmp(uri, gtk::kPageOrigin, std::strlen(gtk::kPageOrigin)) == 0 &&
                   type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION;
  if (own) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Keeps only the editing entries (copy, cut, paste, select all, input methods): the page asks
// for the menu only over selected text or an editable field.
gboolean onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* node = items; node != nullptr; node = node->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(node->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
      case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
      case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
      case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
      case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
      case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING: break;
      default:
        if (!webkit_context_menu_item_is_separator(item)) webkit_context_menu_remove(menu, item);
    }
  }
  g_list_free(items);
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  static_cast<WindowImpl*>(data)->onPageMessage(text);
  g_free(text);
}

// Hands the page a JSON array of events as an argument of one fixed script, not as script text: the
// web engine then parses the array as data (JSON.parse) instead of compiling it, and keeps no code
// for it, which for a day of log lines handed over at once is the difference between a few
// megabytes and a large, slow compile.
void deliverEvents(WebKitWebView* view, const std::string& eventsJson) {
  static constexpr const char* kDispatch = "window.__tavrin.dispatchAll(events);";
  // A GVariant string must be UTF-8; the encoder makes it so, and a text that is not has its bad
  // bytes replaced rather than being dropped.
  gchar* text = g_utf8_validate(eventsJson.data(), static_cast<gssize>(eventsJson.size()), nullptr)
                    ? g_strndup(eventsJson.data(), eventsJson.size())
                    : g_utf8_make_valid(eventsJson.data(), static_cast<gssize>(eventsJson.size()));
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "events", g_variant_new_take_string(text));
  // Held here and released after the call: the call reads the arguments without taking them, so a
  // floating reference handed to it would never be freed.
  GVariant* held = g_variant_ref_sink(g_variant_builder_end(&arguments));
  webkit_web_view_call_async_javascript_function(view, kDispatch, -1, held, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
  g_variant_unref(held);
}

}  // namespace

Window::Impl::Impl(Application::Impl& owner, WindowSettings given)
    : app(owner),
      settings(std::move(given)),
      channel([&owner](std::function<void()> fn) { owner.ui.post(std::move(fn)); },
              [this](const std::string& eventsJson) {
                if (view != nullptr) deliverEvents(view, eventsJson);
              }) {}

void Window::Impl::start() {
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), settings.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), settings.width, settings.height);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
  if (GdkPixbuf* icon = pixbufFromPng(settings.icon)) {
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, (std::string("script-message-received::") + gtk::kMessageChannel).c_str(),
                   G_CALLBACK(onScriptMessage), this);
  webkit_user_content_manager_register_script_message_handler(content, gtk::kMessageChannel);
  WebKitSettings* webSettings = makeSettings();
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.webContext, "user-content-manager",
                                      content, "settings", webSettings, nullptr));
  g_object_unref(webSettings);
  g_object_unref(content);

  const GdkRGBA background{settings.background.red / 255.0, settings.background.green / 255.0,
                           settings.background.blue / 255.0, settings.background.alpha / 255.0};
  webkit_web_view_set_background_color(view, &background);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  g_signal_connect(window, "delete-event", G_CALLBACK(onDelete), this);
  g_signal_connect(window, "map-event", G_CALLBACK(onMap), this);
  g_signal_connect(view, "scroll-event", G_CALLBACK(onScroll), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), this);
  g_signal_connect(view, "load-failed", G_CALLBACK(onLoadFailed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);
  g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), this);
  g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu), this);

  channel.markStarted();
  webkit_web_view_load_uri(view, (std::string(gtk::kPageOrigin) + settings.startAddress).c_str());
}

void Window::Impl::onLoadFinished() {
  if (loaded) return;
  loaded = true;
  if (!hidden) showOnUi();
}

void Window::Impl::onPageMessage(std::string_view message) {
  if (message == "ready") {
    channel.markReady();
  } else if (message == "show") {
    hidden = false;
    showOnUi();
  } else if (message == "top:1" || message == "top:0") {
    alwaysOnTop = message == "top:1";
    applyKeepAbove();
  }
}

void Window::Impl::showOnUi() {
  if (window == nullptr || !loaded) return;
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(GTK_WIDGET(view));
}

void Window::Impl::centreOnUi() {
  if (window == nullptr) return;
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkWindow* native = gtk_widget_get_window(window);
  GdkMonitor* monitor =
      native != nullptr ? gdk_display_get_monitor_at_window(display, native) : gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(window), &width, &height);
  gtk_window_move(GTK_WINDOW(window), area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

void Window::Impl::applyKeepAbove() {
  if (window != nullptr && gtk_widget_get_mapped(window)) gtk_window_set_keep_above(GTK_WINDOW(window), alwaysOnTop);
}

void Window::Impl::requestClose() {
  if (window == nullptr) return;
  runTask([this] { runClosingHooks(); });
}

void Window::Impl::runClosingHooks() {
  ClosingEvent event;
  for (const auto& hook : closingHooks) hook(event);
  if (event.cancelled()) return;
  app.ui.invokeAndWait([this] {
    destroyNative();
    const bool anyLeft = std::any_of(app.windows.begin(), app.windows.end(),
                                     [](const auto& other) { return other->impl().window != nullptr; });
    if (!anyLeft && !app.shuttingDown) app.quitOnUi();
  });
}

void Window::Impl::destroyNative() {
  if (window == nullptr) return;
  channel.markDestroyed();
  gtk_widget_destroy(window);
  window = nullptr;
  view = nullptr;
}

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Window::~Window() = default;

void Window::onClosing(std::function<void(ClosingEvent&)> hook) { impl_->closingHooks.push_back(std::move(hook)); }

void Window::show() { setHidden(false); }

void Window::hide() { setHidden(true); }

// Before the application runs, only the wish is kept; the window follows it once it exists.
void Window::setHidden(bool hidden) {
  if (!impl_->app.running) {
    impl_->hidden = hidden;
    return;
  }
  impl_->app.ui.invokeAndWait([this, hidden] {
    impl_->hidden = hidden;
    if (!hidden)
      impl_->showOnUi();
    else if (impl_->window != nullptr)
      gtk_widget_hide(impl_->window);
  });
}

void Window::centre() {
  if (!impl_->app.running) return;  // the native window starts centred
  impl_->app.ui.invokeAndWait([this] { impl_->centreOnUi(); });
}

void Window::minimise() {
  impl_->app.ui.invokeAndWait([this] {
    if (impl_->window != nullptr) gtk_window_iconify(GTK_WINDOW(impl_->window));
  });
}

}  // namespace tavrin::shell
