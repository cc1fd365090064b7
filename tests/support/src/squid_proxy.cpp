#include "support/squid_proxy.hpp"

#include <crypt.h>
#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "support/eventually.hpp"
#include "support/kerberos_realm.hpp"
#include "support/process.hpp"
#include "support/temp_folder.hpp"
#include "support/test_server.hpp"

namespace tavrin::testing {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kHelpers = "/usr/lib/squid";
constexpr const char* kRealmName = "tavrin-test";

// An entry of an htpasswd file as basic_ncsa_auth reads it: SHA-512 crypt.
std::string htpasswdLine(const ProxyUser& user) {
  crypt_data data{};
  const char* hash = ::crypt_r(user.password.c_str(), "$6$tavrintestsalt$", &data);
  if (hash == nullptr || hash[0] == '*') throw std::runtime_error("SquidProxy: crypt failed");
  return user.name + ":" + hash + "\n";
}

// One scheme's auth_param lines. Helpers start when first needed, so an unused scheme costs
// nothing at start.
std::string authParams(ProxyAuth auth, const fs::path& dir) {
  const std::string children = "children 4 startup=0 idle=1";
  switch (auth) {
    case ProxyAuth::Basic:
      return fmt::format(
          "auth_param basic program {0}/basic_ncsa_auth {1}/passwd\nauth_param basic {2}\n"
          "auth_param basic realm {3}\n",
          kHelpers, dir.string(), children, kRealmName);
    case ProxyAuth::Digest:
      return fmt::format(
          "auth_param digest program {0}/digest_file_auth {1}/digest-passwd\n"
          "auth_param digest {2}\nauth_param digest realm {3}\n",
          kHelpers, dir.string(), children, kRealmName);
    case ProxyAuth::Ntlm:
      return fmt::format("auth_param ntlm program {0}/ntlm_fake_auth\nauth_param ntlm {1}\n", kHelpers, children);
    case ProxyAuth::Negotiate:
      // GSS_C_NO_NAME: any principal whose key is in the keytab.
      return fmt::format(
          "auth_param negotiate program {0}/negotiate_kerberos_auth -k {1}/http.keytab -s GSS_C_NO_NAME\n"
          "auth_param negotiate {2}\n",
          kHelpers, dir.string(), children);
  }
  return {};
}

std::string squidConf(const SquidProxy::Options& options, const fs::path& dir, std::uint16_t port) {
  std::string auth;
  for (ProxyAuth scheme : options.auth) auth += authParams(scheme, dir);
  const std::string admit = options.auth.empty() ? "http_access allow all\n"
                                                 : "acl authenticated proxy_auth REQUIRED\n"
                                                   "http_access allow authenticated\n";
  // No cache, no DNS beyond the hosts file (unknown names go to 127.0.0.1:53 and fail), nothing
  // listening but the proxy port, and an access log line that names the user and the scheme
  // (taken from Proxy-Authorization through notes, so no credential is written).
  return fmt::format(R"(http_port 127.0.0.1:{port}
pid_filename {dir}/squid.pid
cache_log {dir}/cache.log
logformat tavrin %rm %ru %>Hs %un %{{scheme}}note
access_log stdio:{dir}/access.log tavrin
cache_store_log none
cache deny all
cache_mem 1 MB
shutdown_lifetime 0 seconds
hosts_file {dir}/hosts
dns_nameservers 127.0.0.1
visible_hostname tavrin-test-proxy
max_filedescriptors 1024
pinger_enable off
netdb_filename none
coredump_dir {dir}
{auth}acl from_loopback src 127.0.0.0/8 ::1
acl to_loopback dst 127.0.0.0/8 ::1
acl scheme_basic req_header Proxy-Authorization ^Basic
acl scheme_digest req_header Proxy-Authorization ^Digest
acl scheme_ntlm req_header Proxy-Authorization ^NTLM
acl scheme_negotiate req_header Proxy-Authorization ^Negotiate
note scheme Basic scheme_basic
note scheme Digest scheme_digest
note scheme NTLM scheme_ntlm
note scheme Negotiate scheme_negotiate
http_access deny !from_loopback
http_access deny !to_loopback
{admit}http_access deny all
)",
                     fmt::arg("port", port), fmt::arg("dir", dir.string()), fmt::arg("auth", auth),
                     fmt::arg("admit", admit));
}

bool offers(const SquidProxy::Options& options, ProxyAuth scheme) {
  for (ProxyAuth a : options.auth) {
    if (a == scheme) return true;
  }
  return false;
}

// squid names its shared memory segments after the service name, so each instance has its own.
std::string uniqueServiceName() {
  static std::atomic<int> counter{0};
  return fmt::format("tavrin{}x{}", ::getpid(), counter++);
}

std::string dashToEmpty(const std::string& field) { return field == "-" ? std::string() : field; }

}  // namespace

struct SquidProxy::Impl {
  Options options;
  TempFolder folder{"tavrin-squid"};
  std::string service = uniqueServiceName();
  std::uint16_t port = 0;
  std::optional<ChildProcess> squid;
  std::string output;  // what squid wrote on stdout and stderr before it was stopped

  void writeFiles() {
    std::string hosts = "127.0.0.1";
    for (const std::string& name : options.hostNames) hosts += " " + name;
    folder.write("hosts", hosts + "\n");
    std::string passwd, digest;
    for (const ProxyUser& user : options.users) {
      passwd += htpasswdLine(user);
      digest += user.name + ":" + user.password + "\n";
    }
    folder.write("passwd", passwd, fs::perms(0600));
    folder.write("digest-passwd", digest, fs::perms(0600));
    if (offers(options, ProxyAuth::Negotiate)) {
      if (options.realm == nullptr) throw std::invalid_argument("SquidProxy: Negotiate needs a KerberosRealm");
      fs::copy_file(options.realm->serviceKeytab(), folder.path() / "http.keytab");
    }
  }

  // squid started as root switches to the "proxy" user, which must own its files.
  void handOverToSquidUser() const {
    if (::geteuid() != 0) return;
    const passwd* user = ::getpwnam("proxy");
    if (user == nullptr) throw std::runtime_error("SquidProxy: no \"proxy\" user for squid to run as");
    auto own = [&](const fs::path& p) {
      if (::chown(p.c_str(), user->pw_uid, user->pw_gid) != 0) {
        throw std::runtime_error("SquidProxy: cannot hand " + p.string() + " to the proxy user");
      }
    };
    own(folder.path());
    for (const auto& entry : fs::directory_iterator(folder.path())) own(entry.path());
  }

  std::vector<std::string> environment() const {
    return options.realm != nullptr ? options.realm->serviceEnvironment() : std::vector<std::string>{};
  }

  // Another program may take the chosen port before squid binds it: then squid exits, and
  // another port is tried.
  void start() {
    for (int attempt = 0; attempt < 3; ++attempt) {
      port = freePort();
      folder.write("squid.conf", squidConf(options, folder.path(), port));
      handOverToSquidUser();
      squid.emplace(std::vector<std::string>{"/usr/sbin/squid", "-N", "-n", service, "-f",
                                             (folder.path() / "squid.conf").string()},
                    environment());
      if (waitUntilListening(*squid, port, 15s)) return;
      stop();
      const std::string log = folder.read("cache.log");
      if (log.find("Address already in use") == std::string::npos) {
        throw std::runtime_error("SquidProxy: squid did not start:\n" + log + output);
      }
    }
    throw std::runtime_error("SquidProxy: no free port for squid after 3 attempts");
  }

  // Killed outright: a clean shutdown takes a second or more, and nothing in it is needed. What
  // squid would have removed on the way out, its shared memory segments, is removed here.
  void stop() {
    if (!squid) return;
    output = squid->stderrText() + squid->stdoutText();
    squid.reset();
    std::error_code ignored;
    for (const char* segment : {"cf__metadata", "cf__queues", "cf__readers"}) {
      fs::remove(fs::path("/dev/shm") / (service + "-" + segment + ".shm"), ignored);
    }
  }
};

SquidProxy::SquidProxy(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->writeFiles();
  impl_->start();
}

SquidProxy::SquidProxy() : SquidProxy(Options{}) {}

SquidProxy::~SquidProxy() { impl_->stop(); }

std::uint16_t SquidProxy::port() const { return impl_->port; }
std::string SquidProxy::hostPort() const { return fmt::format("127.0.0.1:{}", impl_->port); }
std::string SquidProxy::url() const { return "http://" + hostPort(); }

std::string SquidProxy::targetUrl(const TestServer& server, const std::string& path, std::size_t index) const {
  const std::string base = server.url();
  const std::string scheme = base.substr(0, base.find("://"));
  return fmt::format("{}://{}:{}{}", scheme, impl_->options.hostNames.at(index), server.port(), path);
}

std::vector<SquidLogEntry> SquidProxy::accessLog() const {
  std::vector<SquidLogEntry> entries;
  std::istringstream lines(impl_->folder.read("access.log"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    SquidLogEntry entry;
    std::string user, scheme;
    if (!(fields >> entry.method >> entry.target >> entry.status >> user >> scheme)) continue;
    // A connection that sent no request (such as the start-up check) is logged as "- error:...".
    if (entry.method == "-" || entry.target.starts_with("error:")) continue;
    entry.user = dashToEmpty(user);
    entry.scheme = dashToEmpty(scheme);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<SquidLogEntry> SquidProxy::waitForLog(std::size_t entries, std::chrono::milliseconds limit) const {
  std::vector<SquidLogEntry> log;
  eventually(
      [&] {
        log = accessLog();
        return log.size() >= entries;
      },
      limit);
  return log;
}

std::string SquidProxy::cacheLog() const { return impl_->folder.read("cache.log"); }
std::string SquidProxy::folder() const { return impl_->folder.path().string(); }

}  // namespace tavrin::testing
