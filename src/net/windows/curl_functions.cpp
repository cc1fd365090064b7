// libcurl is linked into the program: a Windows program carries its libraries inside.
#include "net/curl_functions.hpp"

namespace tavrin::net {

std::string fillCurlFunctions(CurlFunctions& functions) {
  functions.globalInit = &curl_global_init;
  functions.easyInit = &curl_easy_init;
  functions.easySetopt = &curl_easy_setopt;
  functions.easyGetinfo = &curl_easy_getinfo;
  functions.easyCleanup = &curl_easy_cleanup;
  functions.easyStrerror = &curl_easy_strerror;
  functions.multiInit = &curl_multi_init;
  functions.multiSetopt = &curl_multi_setopt;
  functions.multiAddHandle = &curl_multi_add_handle;
  functions.multiRemoveHandle = &curl_multi_remove_handle;
  functions.multiSocketAction = &curl_multi_socket_action;
  functions.multiInfoRead = &curl_multi_info_read;
  functions.multiCleanup = &curl_multi_cleanup;
  functions.multiStrerror = &curl_multi_strerror;
  functions.slistAppend = &curl_slist_append;
  functions.slistFreeAll = &curl_slist_free_all;
  return {};
}

}  // namespace tavrin::net
