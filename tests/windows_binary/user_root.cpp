// user_root add|remove CERT.pem: adds the PEM certificate to the current user's trusted roots
// (the ROOT system store), or removes it from there, as a user who trusts a root does. Both work
// on the user's own part of the store, in the registry: wine 8 reports a certificate deleted
// through the whole ROOT store as gone while its registry key stays, and trusted.
// Exits 0 on success (removing a certificate that is not there succeeds), 1 otherwise.
#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<BYTE> derOf(const std::string& pem) {
  DWORD size = 0;
  if (!::CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                              nullptr, nullptr))
    return {};
  std::vector<BYTE> der(size);
  if (!::CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(), &size,
                              nullptr, nullptr))
    return {};
  der.resize(size);
  return der;
}

bool removeFrom(HCERTSTORE store, const std::vector<BYTE>& der) {
  const CERT_CONTEXT* wanted = ::CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), der.size());
  if (!wanted) return false;
  bool ok = true;
  // Each copy the store holds; a deleted context is freed by the deletion.
  while (const CERT_CONTEXT* found =
             ::CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted, nullptr)) {
    if (!::CertDeleteCertificateFromStore(found)) {
      ok = false;
      break;
    }
  }
  ::CertFreeCertificateContext(wanted);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string action = argc == 3 ? argv[1] : "";
  if (action != "add" && action != "remove") {
    std::fprintf(stderr, "usage: user_root add|remove CERT.pem\n");
    return 1;
  }
  std::ifstream file(argv[2], std::ios::binary);
  const std::vector<BYTE> der = derOf(std::string(std::istreambuf_iterator<char>(file), {}));
  if (der.empty()) {
    std::fprintf(stderr, "user_root: no PEM certificate in %s\n", argv[2]);
    return 1;
  }
  HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
  if (!store) {
    std::fprintf(stderr, "user_root: cannot open the ROOT store: error %lu\n", ::GetLastError());
    return 1;
  }
  const bool ok = action == "add" ? ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                                                       static_cast<DWORD>(der.size()),
                                                                       CERT_STORE_ADD_REPLACE_EXISTING, nullptr) != 0
                                  : removeFrom(store, der);
  if (!ok) std::fprintf(stderr, "user_root: %s failed: error %lu\n", action.c_str(), ::GetLastError());
  ::CertCloseStore(store, 0);
  return ok ? 0 : 1;
}
