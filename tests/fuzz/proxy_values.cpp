// The --api-proxy and --target-proxy values, and a proxy's URL as the finder reads it: any text
// is read or refused without a fault, a taken proxy has what a connection needs, and neither an
// error text nor the address given to curl holds the URL's password.
//
// Input: a scheme line, a password line, then the rest of the URL ("SCHEME://user:PASSWORD@REST").
#include <string>

#include "fuzz_input.hpp"
#include "net/proxy_options.hpp"
#include "net/target_proxy.hpp"

namespace {

using namespace tavrin::net;

bool schemeLike(std::string_view text) {
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
          c == '.'))
      return false;
  return true;
}

// Reads value every way a proxy value is read; checks what holds for any value.
void readEveryWay(std::string_view value, std::string_view password) {
  const auto hidden = [&](const std::string& text) {
    return password.empty() || text.find(password) == std::string::npos;
  };
  auto setting = parseProxySetting(value);
  if (!setting) FUZZ_CHECK(hidden(setting.error().message));
  if (setting && setting->kind == ProxySetting::Kind::Proxy) {
    FUZZ_CHECK(!setting->proxy.host.empty() && setting->proxy.port);
    FUZZ_CHECK(hidden(setting->proxy.shown) && hidden(setting->proxy.address));
  }
  auto target = parseProxyUrl(value);
  if (!target) FUZZ_CHECK(hidden(target.error().message));
  if (target) FUZZ_CHECK(target->scheme == "http" && target->port && targetProxyFault(target.value()).empty());
  if (auto endpoint = parseProxyEndpoint(value)) {
    FUZZ_CHECK(hidden(endpoint->shown) && hidden(endpoint->address) && hidden(targetProxyFault(endpoint.value())));
    FUZZ_CHECK(endpoint->credentials || endpoint->authorization.empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tavrin::fuzz::Input input(data, size);
  const auto scheme = input.until();
  const auto password = input.until();
  const auto rest = input.rest();
  readEveryWay(std::string(scheme) + std::string(password) + std::string(rest), {});
  // A password is masked wherever the URL is shown: one that cannot end the user information
  // early, in a URL whose only '@' ends it. It holds a '!', which no fixed part of a text does.
  const bool plainPassword = password.size() >= 4 && password.find('!') != std::string_view::npos &&
                             password.find_first_of("@/?#%:") == std::string_view::npos;
  if (!plainPassword || !schemeLike(scheme) || rest.find_first_of("@\\") != std::string_view::npos ||
      rest.find(password) != std::string_view::npos || scheme.find(password) != std::string_view::npos)
    return 0;
  readEveryWay(std::string(scheme) + "://user:" + std::string(password) + "@" + std::string(rest), password);
  return 0;
}
