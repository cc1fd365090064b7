#pragma once
// SquidProxy: Debian's squid as a forward proxy on 127.0.0.1, with the proxy authentication
// schemes a corporate proxy offers, and host names that only it can resolve.
//
//   SquidProxy proxy({.auth = {ProxyAuth::Basic}});          // user "alice", password "wonderland"
//   TestServer server;
//   std::string url = proxy.targetUrl(server, "/path");      // "http://api.egress.test:PORT/path"
//   ... the client under test fetches `url` through proxy.url() ("http://127.0.0.1:PORT") ...
//   auto log = proxy.waitForLog(1);
//   EXPECT_EQ(log.back().user, "alice");
//   EXPECT_EQ(log.back().scheme, "Basic");
//
// Names in Options::hostNames resolve to 127.0.0.1 for squid alone (its hosts_file; it asks no
// DNS server), so an answer for such a name proves that the request went through the proxy.
// Every loopback destination and port may be reached, CONNECT included; any other destination
// gets 403.
//
// Authentication: the schemes in Options::auth are offered in that order (one Proxy-Authenticate
// line each), and any of them admits the client. Basic and Digest check Options::users; NTLM
// (squid's ntlm_fake_auth) admits any user name and password; Negotiate needs Options::realm and
// admits a Kerberos ticket for one of its service principals (HTTP/127.0.0.1, HTTP/localhost).
// With no scheme, every client is admitted.
//
// squid runs in the foreground (squid -N) with its configuration, logs and files in a folder of
// its own (owned by the "proxy" user when running as root, since squid then switches to it), and
// is killed by PID in the destructor. It keeps no cache. The constructor returns once the port
// accepts connections, and throws std::runtime_error with squid's log when it does not start.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavrin::testing {

class KerberosRealm;
class TestServer;

enum class ProxyAuth { Basic, Digest, Ntlm, Negotiate };

struct ProxyUser {
  std::string name;
  std::string password;
};

// One line of squid's access log. CONNECT lines are written when the tunnel closes.
struct SquidLogEntry {
  std::string method;  // "GET", "CONNECT", ...
  std::string target;  // "http://api.egress.test:PORT/path" or "api.egress.test:PORT"
  int status = 0;      // the status squid answered with (407 while authentication goes on)
  // The authenticated user as squid recorded it, or empty. Negotiate gives "alice@TAVRIN.TEST";
  // NTLM (ntlm_fake_auth in squid 5) gives the name with stray bytes around it, such as
  // "CORPb\bobw" for CORP\bob, so look for the name inside it.
  std::string user;
  std::string scheme;  // "Basic", "Digest", "NTLM", "Negotiate" from Proxy-Authorization, or empty
};

class SquidProxy {
 public:
  struct Options {
    std::vector<ProxyAuth> auth{};
    std::vector<ProxyUser> users{{"alice", "wonderland"}};
    std::vector<std::string> hostNames{"api.egress.test", "target.egress.test"};
    const KerberosRealm* realm = nullptr;  // must outlive the proxy; needed for Negotiate
  };

  explicit SquidProxy(Options options);
  SquidProxy();
  ~SquidProxy();
  SquidProxy(const SquidProxy&) = delete;
  SquidProxy& operator=(const SquidProxy&) = delete;

  std::uint16_t port() const;
  std::string hostPort() const;  // "127.0.0.1:PORT"
  std::string url() const;       // "http://127.0.0.1:PORT"
  // `server`'s URL with its host replaced by a name that only squid resolves (hostNames[index]).
  std::string targetUrl(const TestServer& server, const std::string& path = "/", std::size_t index = 0) const;

  // The access log so far, oldest first (connections that sent no request are left out).
  std::vector<SquidLogEntry> accessLog() const;
  // The access log once it holds at least `entries` lines, or as it stands after `limit`. squid
  // writes a line after it has answered, so a client can hold the answer before the line exists.
  std::vector<SquidLogEntry> waitForLog(std::size_t entries,
                                        std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  // squid's own log (cache.log), for failure messages.
  std::string cacheLog() const;
  // The folder holding the configuration and logs.
  std::string folder() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin::testing
