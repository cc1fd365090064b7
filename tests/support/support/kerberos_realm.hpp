#pragma once
// KerberosRealm: a throwaway MIT Kerberos realm with its KDC on 127.0.0.1, a user with a ticket,
// and keys for HTTP services, all in a folder of its own.
//
//   KerberosRealm realm;                                    // realm TAVRIN.TEST, KDC started
//   ScopedEnvironment env(realm.clientEnvironment());        // KRB5_CONFIG, KRB5CCNAME
//   ... a GSS-API client (curl with CURLAUTH_NEGOTIATE) now authenticates as realm.userPrincipal()
//   SquidProxy proxy({.auth = {ProxyAuth::Negotiate}, .realm = &realm});  // accepts the service keys
//
// The user's ticket is in the credential cache from the start (got with the user's keytab, so no
// password prompt); destroyTicket() and getTicket() take it away and bring it back.
//
// Service principals: HTTP/<host> for each of `serviceHosts`, all in serviceKeytab(). A client
// asks for HTTP/<the host name it was given>: krb5.conf turns off DNS canonicalisation and reverse
// lookups, so a proxy given as "127.0.0.1" needs HTTP/127.0.0.1 and one given as "localhost"
// HTTP/localhost; both are there by default.
//
// The KDC (krb5kdc -n) listens on a free port (TCP, and UDP on the same number, which clients do
// not use: udp_preference_limit = 1) and is stopped by PID in the destructor; the folder is
// removed. The folder is world-readable (so that a service running as another user, such as
// squid's helper, reads krb5.conf); secrets in it are mode 0600.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavrin::testing {

class KerberosRealm {
 public:
  explicit KerberosRealm(const std::vector<std::string>& serviceHosts = {"127.0.0.1", "localhost"});
  ~KerberosRealm();
  KerberosRealm(const KerberosRealm&) = delete;
  KerberosRealm& operator=(const KerberosRealm&) = delete;

  std::string realm() const;          // "TAVRIN.TEST"
  std::string userPrincipal() const;  // "alice@TAVRIN.TEST"
  std::string userPassword() const;   // the user's password, for a kinit of one's own
  std::uint16_t kdcPort() const;

  std::string krb5Config() const;                      // path of krb5.conf
  std::string credentialCache() const;                 // "FILE:/tmp/.../ccache"
  std::string serviceKeytab() const;                   // path; keys of every HTTP/<host>
  std::vector<std::string> servicePrincipals() const;  // "HTTP/127.0.0.1@TAVRIN.TEST", ...

  // For a client: KRB5_CONFIG and KRB5CCNAME ("NAME=value" entries).
  std::vector<std::string> clientEnvironment() const;
  // For a service: KRB5_CONFIG and KRB5_KTNAME.
  std::vector<std::string> serviceEnvironment() const;

  // Removes the user's credential cache (a client then has no ticket) / gets a fresh ticket.
  void destroyTicket() const;
  void getTicket() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin::testing
