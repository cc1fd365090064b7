/*
 * Builds a private Kerberos realm for a test: a database with one user and the wanted HTTP
 * services, their keytabs, a running KDC on loopback and a ticket for the user. The constructor's
 * order matters: the config files come first because the tools read them, then the database, then
 * the KDC that serves it, and last kinit, which needs the KDC to answer. The files share one
 * temporary folder, and the environment lists point client and service processes at them.
 */
#include "support/kerberos_realm.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "support/process.hpp"
#include "support/temp_folder.hpp"

namespace tavrin::testing {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kRealm = "TAVRIN.TEST";
constexpr const char* kUser = "alice";
// Throwaway secrets of a realm that lives only as long as one test.
constexpr const char* kUserPassword = "alice-in-tavrin";
constexpr const char* kMasterPassword = "tavrin-test-master";

// Turning off DNS lookups and canonicalization leaves the mapping from host to realm to the text
// below. With udp_preference_limit at 1, messages longer than one byte try TCP first.
std::string krb5Conf(std::uint16_t port) {
  return fmt::format(R"([libdefaults]
 default_realm = {0}
 dns_lookup_kdc = false
 dns_lookup_realm = false
 dns_canonicalize_hostname = false
 rdns = false
 udp_preference_limit = 1
[realms]
 {0} = {{
  kdc = 127.0.0.1:{1}
 }}
[domain_realm]
 localhost = {0}
 127.0.0.1 = {0}
)",
                     kRealm, port);
}

// UDP and TCP use the same port number. Doubled braces in the template come out as single ones.
std::string kdcConf(const fs::path& dir, std::uint16_t port) {
  return fmt::format(R"([kdcdefaults]
 kdc_listen = 127.0.0.1:{1}
 kdc_tcp_listen = 127.0.0.1:{1}
[realms]
 {0} = {{
  database_name = {2}/principal
  key_stash_file = {2}/stash
  acl_file = {2}/kadm5.acl
  supported_enctypes = aes256-cts-hmac-sha1-96:normal
  max_life = 1d
 }}
[logging]
 kdc = FILE:{2}/kdc.log
)",
                     kRealm, port, dir.string());
}

}  // namespace

// Members are destroyed in reverse order, so the KDC is killed before the folder that holds its
// files goes.
struct KerberosRealm::Impl {
  TempFolder folder{"tavrin-krb5"};
  std::uint16_t port = 0;
  std::vector<std::string> servicePrincipals;
  std::optional<ChildProcess> kdc;

  std::string file(const char* name) const { return (folder.path() / name).string(); }

  // The tools read krb5.conf and kdc.conf from here, never from /etc.
  std::vector<std::string> adminEnvironment() const {
    return {"KRB5_CONFIG=" + file("krb5.conf"), "KRB5_KDC_PROFILE=" + file("kdc.conf"),
            "KRB5CCNAME=FILE:" + file("ccache")};
  }

  // kadmin.local opens the database directly, so this works before a KDC is running.
  void admin(const std::string& query) const {
    runCommand({"/usr/sbin/kadmin.local", "-r", kRealm, "-q", query}, adminEnvironment());
  }

  void createDatabase(const std::vector<std::string>& serviceHosts) {
    // The -s option writes the stash file, from which krb5kdc later takes the master key without
    // asking for a password.
    runCommand({"/usr/sbin/kdb5_util", "create", "-s", "-r", kRealm, "-P", kMasterPassword}, adminEnvironment());
    admin(fmt::format("addprinc -pw {} {}", kUserPassword, kUser));
    // With -norandkey the keytab holds the key made from the password. Otherwise ktadd would set a
    // new random key and userPassword() would no longer fit.
    admin(fmt::format("ktadd -norandkey -k {} {}", file("user.keytab"), kUser));
    std::string names;
    for (const std::string& host : serviceHosts) {
      const std::string name = "HTTP/" + host;
      admin("addprinc -randkey " + name);
      servicePrincipals.push_back(name + "@" + kRealm);
      names += " " + name;
    }
    // Each name brings its own leading space, so none stands between the two placeholders. Without
    // hosts no service keytab is written.
    if (!names.empty()) admin(fmt::format("ktadd -k {}{}", file("http.keytab"), names));
  }

  // Starts the KDC on a free port; another program may take the port (or its UDP twin) between
  // the choice and the bind, so a failed start is tried again on a new port.
  void startKdc() {
    std::string lastError;
    for (int attempt = 0; attempt < 3; ++attempt) {
      port = freePort();
      // Both files carry the port, so they must be rewritten on each attempt before the KDC starts
      // and reads them.
      folder.write("krb5.conf", krb5Conf(port));
      folder.write("kdc.conf", kdcConf(folder.path(), port));
      kdc.emplace(std::vector<std::string>{"/usr/sbin/krb5kdc", "-n", "-r", kRealm}, adminEnvironment());
      if (waitUntilListening(*kdc, port, 10s)) return;
      // The texts are collected before reset(), which destroys the process object and its captured
      // output.
      lastError = kdc->stderrText() + folder.read("kdc.log");
      kdc.reset();
    }
    throw std::runtime_error("KerberosRealm: krb5kdc did not start: " + lastError);
  }
};

KerberosRealm::KerberosRealm(const std::vector<std::string>& serviceHosts) : impl_(std::make_unique<Impl>()) {
  // Readable by other users for krb5.conf; the database, stash and keytabs are created 0600.
  fs::permissions(impl_->folder.path(), fs::perms(0755));
  // Port 0 only fills the template: the database tools need the realm's settings but no KDC.
  // startKdc() puts in the real port.
  impl_->folder.write("krb5.conf", krb5Conf(0));
  impl_->folder.write("kdc.conf", kdcConf(impl_->folder.path(), 0));
  impl_->folder.write("kadm5.acl", "");
  impl_->createDatabase(serviceHosts);
  impl_->startKdc();
  getTicket();
}

KerberosRealm::~KerberosRealm() = default;

std::string KerberosRealm::realm() const { return kRealm; }
std::string KerberosRealm::userPrincipal() const { return fmt::format("{}@{}", kUser, kRealm); }
std::string KerberosRealm::userPassword() const { return kUserPassword; }
std::uint16_t KerberosRealm::kdcPort() const { return impl_->port; }
std::string KerberosRealm::krb5Config() const { return impl_->file("krb5.conf"); }
std::string KerberosRealm::credentialCache() const { return "FILE:" + impl_->file("ccache"); }
std::string KerberosRealm::serviceKeytab() const { return impl_->file("http.keytab"); }
std::vector<std::string> KerberosRealm::servicePrincipals() const { return impl_->servicePrincipals; }

std::vector<std::string> KerberosRealm::clientEnvironment() const {
  return {"KRB5_CONFIG=" + krb5Config(), "KRB5CCNAME=" + credentialCache()};
}

std::vector<std::string> KerberosRealm::serviceEnvironment() const {
  return {"KRB5_CONFIG=" + krb5Config(), "KRB5_KTNAME=FILE:" + serviceKeytab()};
}

// A missing cache is not an error, so this may be called repeatedly; getTicket() fetches a new
// ticket.
void KerberosRealm::destroyTicket() const {
  std::error_code ignored;
  fs::remove(impl_->file("ccache"), ignored);
}

// The keytab stands in for the password, so kinit does not prompt. A failure throws from
// runCommand.
void KerberosRealm::getTicket() const {
  runCommand({"/usr/bin/kinit", "-k", "-t", impl_->file("user.keytab"), userPrincipal()}, clientEnvironment());
}

}  // namespace tavrin::testing
