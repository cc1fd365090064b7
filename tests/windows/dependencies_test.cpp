// The libraries built for Windows, linked statically: curl reports the TLS, HTTP/2, compression
// and authentication that the API-server client relies on, in the versions linked beside it, and
// takes its trusted roots from the Windows store when asked to.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>
#include <openssl/crypto.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#include <zlib.h>

#include <string>
#include <string_view>

namespace {

struct CurlGlobal : ::testing::Environment {
  void SetUp() override { ASSERT_EQ(curl_global_init(CURL_GLOBAL_ALL), CURLE_OK); }
  void TearDown() override { curl_global_cleanup(); }
};
const auto* const kCurlGlobal = ::testing::AddGlobalTestEnvironment(new CurlGlobal);

TEST(WindowsDependencies, CurlReportsTheLibrariesLinkedBesideIt) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->version, "7.88.1");
  // curl names OpenSSL as "OpenSSL/3.0.20"; OpenSSL itself as "OpenSSL 3.0.20 <date>".
  std::string openssl = OpenSSL_version(OPENSSL_VERSION);
  openssl = openssl.substr(0, openssl.find(' ', sizeof("OpenSSL")));
  openssl[sizeof("OpenSSL") - 1] = '/';
  EXPECT_EQ(std::string_view(info->ssl_version), openssl);
  EXPECT_STREQ(info->libz_version, zlibVersion());
  EXPECT_STREQ(info->nghttp2_version, nghttp2_version(0)->version_str);

  struct Feature {
    int bit;
    const char* name;
  };
  for (const Feature& feature :
       {Feature{CURL_VERSION_SSL, "SSL"}, Feature{CURL_VERSION_HTTP2, "HTTP2"}, Feature{CURL_VERSION_LIBZ, "libz"},
        Feature{CURL_VERSION_SSPI, "SSPI"}, Feature{CURL_VERSION_NTLM, "NTLM"}, Feature{CURL_VERSION_SPNEGO, "SPNEGO"},
        Feature{CURL_VERSION_IPV6, "IPv6"}}) {
    EXPECT_TRUE(info->features & feature.bit) << feature.name;
  }
}

// openssl.cnf can load code, so OpenSSL reads it, and loads engines and modules, only from
// folders that administrators alone may write: never a path of the machine that built it, which
// on Windows becomes C:\var\..., a folder any user may create.
TEST(WindowsDependencies, OpenSslUsesItsWindowsFolders) {
  EXPECT_STREQ(OpenSSL_version(OPENSSL_DIR), "OPENSSLDIR: \"C:/Program Files/Common Files/SSL\"");
  EXPECT_STREQ(OPENSSL_info(OPENSSL_INFO_ENGINES_DIR), "C:/Program Files/OpenSSL/lib/engines-3");
  EXPECT_STREQ(OPENSSL_info(OPENSSL_INFO_MODULES_DIR), "C:/Program Files/OpenSSL/lib/ossl-modules");
}

// A loopback listener that never answers: curl loads its trusted roots before it sends its
// TLS hello, then gives up at its time limit.
class SilentListener {
 public:
  SilentListener() {
    WSADATA data;
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof(address);
    if (socket_ == INVALID_SOCKET || bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(socket_, 4) != 0 || getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    if (started_) WSACleanup();
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  int port() const { return port_; }

 private:
  bool started_ = false;
  SOCKET socket_ = INVALID_SOCKET;
  int port_ = 0;
};

int collectText(CURL*, curl_infotype type, char* data, size_t size, void* out) {
  if (type == CURLINFO_TEXT) static_cast<std::string*>(out)->append(data, size);
  return 0;
}

TEST(WindowsDependencies, CurlTakesTrustedRootsFromTheWindowsStore) {
  SilentListener listener;
  ASSERT_NE(listener.port(), 0);
  CURL* curl = curl_easy_init();
  ASSERT_NE(curl, nullptr);
  std::string text;
  const std::string url = "https://127.0.0.1:" + std::to_string(listener.port()) + "/";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 2000L);
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, collectText);
  curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &text);
  EXPECT_EQ(curl_easy_perform(curl), CURLE_OPERATION_TIMEDOUT);
  curl_easy_cleanup(curl);
  EXPECT_NE(text.find("successfully imported Windows CA store"), std::string::npos) << text;
}

}  // namespace
