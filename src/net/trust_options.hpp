#pragma once
// The files and names that widen or narrow certificate trust for outbound TLS, as given on the
// command line. Loaded and checked by TrustSettings::load (net/trust.hpp).
#include <string>
#include <vector>

namespace tavrin::net {

struct TrustOptions {
  std::vector<std::string> caFiles{};          // PEM certificates trusted beside the system's roots
  std::vector<std::string> insecureHosts{};    // targets whose certificates are not checked
  std::string clientCert{};                    // PEM certificate offered to targets, then its chain
  std::string clientKey{};                     // its PEM private key, possibly encrypted
  std::string clientKeyPassphraseFile{};       // holds the key's passphrase on its first line
  std::vector<std::string> clientCertHosts{};  // targets offered the certificate; empty: every one

  bool empty() const {
    return caFiles.empty() && insecureHosts.empty() && clientCert.empty() && clientKey.empty() &&
           clientKeyPassphraseFile.empty() && clientCertHosts.empty();
  }
};

}  // namespace tavrin::net
