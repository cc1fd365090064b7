/*
 * Plays the desktop's side of the tray protocol, so that a test can see a program's tray icon and
 * use its menu without a real panel. A thread with its own GLib main loop owns the watcher's name
 * on the session bus and records the item that registers there. The test's thread polls that
 * record and the name's state under mutex_, then reads and clicks the menu with blocking D-Bus
 * calls of its own. start() has to succeed before an item can register, and an item has to be
 * there before the menu calls find anything.
 */
#include "tray_host.hpp"

#include <condition_variable>
#include <cstdio>
#include <vector>

namespace tavrin::guitest {
namespace {

// GDBus checks incoming calls against this description before it passes them on, so onMethod sees
// only these two methods, each with exactly one string.
constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Runs on the host's thread; data is the TrayHost given at registration. The sender is the
// caller's unique bus name, which onRegister needs when the item gives only an object path.
void onMethod(GDBusConnection*, const char* sender, const char*, const char*, const char* method, GVariant* parameters,
              GDBusMethodInvocation* invocation, gpointer data) {
  if (std::string_view(method) == "RegisterStatusNotifierItem") {
    const char* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    static_cast<TrayHost*>(data)->onRegister(service, sender);
  }
  // Both methods get an empty reply. Without one the caller would wait until its call timed out.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// A program that asks whether a tray host exists is told yes from the start. The last return
// answers the list of items with an empty string array.
GVariant* onProperty(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**, gpointer) {
  const std::string_view property(name);
  if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (property == "ProtocolVersion") return g_variant_new_int32(0);
  return g_variant_new_strv(nullptr, 0);
}

// There is no setter because the XML declares every property read-only.
const GDBusInterfaceVTable kVtable{onMethod, onProperty, nullptr, {}};

}  // namespace

TrayHost::TrayHost() {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  thread_ = std::thread([this] {
    // GDBus delivers callbacks to the context that is the thread's default when an object is
    // registered or a name requested. Without this push they would go to the global context, which
    // nothing here runs.
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
}

// The name is given up while the loop still runs. The join then makes sure that the thread has
// left the loop and context before they are released.
TrayHost::~TrayHost() {
  stop();
  g_main_loop_quit(loop_);
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
  if (bus_ != nullptr) g_object_unref(bus_);
}

// True only once the bus has granted the name. False comes at once without a bus or when the name
// is taken, and otherwise after 250 waits of 20 ms, about 5 seconds.
bool TrayHost::start() {
  // The watcher is served by this host's thread: set it up there, so that its connection
  // delivers to the host's main context.
  struct Setup {
    TrayHost* self;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
  } setup{this, {}, {}, false};
  // The context belongs to the host's thread, so GLib queues the function for its loop, even if
  // that loop has not begun to run. Setup lives on this stack, so start() must not return before
  // the function is done with it.
  g_main_context_invoke(
      context_,
      [](gpointer data) -> gboolean {
        auto& s = *static_cast<Setup*>(data);
        s.self->setUpOnHostThread();
        // Held through the notify, so that start() can't wake, return and destroy the mutex and
        // condition while this thread still uses them.
        std::lock_guard lock(s.mutex);
        s.finished = true;
        s.done.notify_all();
        return G_SOURCE_REMOVE;
      },
      &setup);
  {
    std::unique_lock lock(setup.mutex);
    setup.done.wait(lock, [&] { return setup.finished; });
  }
  if (bus_ == nullptr) return false;
  for (int i = 0; i < 250; ++i) {
    {
      std::lock_guard lock(mutex_);
      if (nameAcquired_) return true;
      if (nameLost_) return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Opens a connection of its own instead of the process's shared one. Any failure leaves bus_ null,
// which start() reports as false.
void TrayHost::setUpOnHostThread() {
  GError* error = nullptr;
  char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address != nullptr) {
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
  }
  if (error != nullptr) g_error_free(error);
  if (bus_ == nullptr) return;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  // The object is registered before the name is requested, so a program that calls as soon as the
  // name appears finds it there.
  objectId_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node->interfaces[0], &kVtable, this,
                                                nullptr, nullptr);
  g_dbus_node_info_unref(node);
  // The answer arrives later through one of the two callbacks. If another process holds the name,
  // the second one runs and start() gives up.
  ownerId_ = g_bus_own_name_on_connection(
      bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const char*, gpointer data) {
        auto* self = static_cast<TrayHost*>(data);
        std::lock_guard lock(self->mutex_);
        self->nameAcquired_ = true;
      },
      [](GDBusConnection*, const char*, gpointer data) {
        auto* self = static_cast<TrayHost*>(data);
        std::lock_guard lock(self->mutex_);
        self->nameLost_ = true;
      },
      this, nullptr);
}

// May run twice, once by the test and once by the destructor: the ids are set to 0, so nothing is
// released a second time. The connection stays open for the question to the bus below.
void TrayHost::stop() {
  if (bus_ == nullptr) return;
  if (ownerId_ != 0) g_bus_unown_name(ownerId_);
  if (objectId_ != 0) g_dbus_connection_unregister_object(bus_, objectId_);
  ownerId_ = objectId_ = 0;
  g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  // Returns once the bus itself says the name has no owner.
  for (int i = 0; i < 100; ++i) {
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    // Stays false when the call fails, so a broken connection ends the wait.
    gboolean owned = FALSE;
    if (reply != nullptr) {
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
    }
    if (!owned) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// For example, "/Item" from :1.42 is stored as (:1.42, /Item), and "org.example.Tray" as that name
// with /StatusNotifierItem. A later registration replaces an earlier one.
void TrayHost::onRegister(const std::string& service, const std::string& sender) {
  // The item names either its object path (on the caller's connection) or a bus name.
  std::lock_guard lock(mutex_);
  if (!service.empty() && service.front() == '/') {
    item_ = {sender, service};
  } else {
    item_ = {service, "/StatusNotifierItem"};
  }
}

// Looks before it checks the deadline, so a limit of 0 still gives an item that is already there;
// menuEntries relies on that. The item is copied under the lock.
std::optional<std::pair<std::string, std::string>> TrayHost::waitForItem(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (item_) return item_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Asks the item for its menu's path, then the menu for its layout, and returns the id and label of
// each top-level entry. The two output strings are set only after the first call succeeds. The
// result is empty when no item has registered yet, as this doesn't wait for one.
std::vector<std::pair<int, std::string>> TrayHost::menuEntries(std::string& menuService, std::string& menuPath) {
  std::vector<std::pair<int, std::string>> entries;
  const auto item = waitForItem(std::chrono::milliseconds(0));
  if (!item || bus_ == nullptr) return entries;
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus_, item->first.c_str(), item->second.c_str(), "org.freedesktop.DBus.Properties",
                                  "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"),
                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply == nullptr) {
    std::fprintf(stderr, "tray host: no menu for %s %s: %s\n", item->first.c_str(), item->second.c_str(),
                 error != nullptr ? error->message : "?");
    if (error != nullptr) g_error_free(error);
    return entries;
  }
  GVariant* menu = nullptr;
  g_variant_get(reply, "(v)", &menu);
  menuService = item->first;
  menuPath = g_variant_get_string(menu, nullptr);
  g_variant_unref(menu);
  g_variant_unref(reply);

  // Parent 0 is the menu's root, depth -1 means all levels, and the empty list asks for all
  // properties.
  reply = g_dbus_connection_call_sync(bus_, menuService.c_str(), menuPath.c_str(), "com.canonical.dbusmenu",
                                      "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                                      nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply == nullptr) {
    std::fprintf(stderr, "tray host: no menu layout at %s: %s\n", menuPath.c_str(),
                 error != nullptr ? error->message : "?");
    if (error != nullptr) g_error_free(error);
    return entries;
  }
  GVariant* layout = g_variant_get_child_value(reply, 1);     // (ia{sv}av)
  GVariant* children = g_variant_get_child_value(layout, 2);  // av
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    g_variant_get_child(child, 0, "i", &id);
    GVariant* properties = g_variant_get_child_value(child, 1);
    const char* label = nullptr;
    std::string text;
    // The label points into properties, so it is copied before that is released. "_Quit" becomes
    // "Quit", and an entry without a label, such as a separator, keeps its place with an empty
    // text.
    if (g_variant_lookup(properties, "label", "&s", &label)) {
      for (const char* c = label; *c != '\0'; ++c) {
        if (*c != '_') text.push_back(*c);  // mnemonic marks
      }
    }
    entries.emplace_back(id, text);
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return entries;
}

std::vector<std::string> TrayHost::menuLabels() {
  std::string service;
  std::string path;
  std::vector<std::string> labels;
  for (auto& entry : menuEntries(service, path)) labels.push_back(entry.second);
  return labels;
}

// Reads the menu afresh, so the id is a current one, and clicks the first entry whose label,
// without underscores, equals the given text. True means that the program answered the click
// event; false, that there was no such entry or no answer.
bool TrayHost::choose(const std::string& label) {
  std::string service;
  std::string path;
  for (const auto& [id, text] : menuEntries(service, path)) {
    if (text != label) continue;
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, service.c_str(), path.c_str(), "com.canonical.dbusmenu", "Event",
                                    g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
  }
  return false;
}

}  // namespace tavrin::guitest
