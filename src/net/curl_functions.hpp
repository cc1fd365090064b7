#pragma once
// The libcurl functions the program calls, as a table. Filling the table and calling through it
// are kept apart: where libcurl is opened on first use, the fill looks each function up in the
// opened library; where it is linked in, the fill takes the linked functions.
#include <curl/curl.h>

#include <string>

namespace tavrin::net {

struct CurlFunctions {
  decltype(&curl_global_init) globalInit = nullptr;
  decltype(&curl_easy_init) easyInit = nullptr;
  decltype(&curl_easy_setopt) easySetopt = nullptr;
  decltype(&curl_easy_getinfo) easyGetinfo = nullptr;
  decltype(&curl_easy_cleanup) easyCleanup = nullptr;
  decltype(&curl_easy_strerror) easyStrerror = nullptr;
  decltype(&curl_multi_init) multiInit = nullptr;
  decltype(&curl_multi_setopt) multiSetopt = nullptr;
  decltype(&curl_multi_add_handle) multiAddHandle = nullptr;
  decltype(&curl_multi_remove_handle) multiRemoveHandle = nullptr;
  decltype(&curl_multi_socket_action) multiSocketAction = nullptr;
  decltype(&curl_multi_info_read) multiInfoRead = nullptr;
  decltype(&curl_multi_cleanup) multiCleanup = nullptr;
  decltype(&curl_multi_strerror) multiStrerror = nullptr;
  decltype(&curl_slist_append) slistAppend = nullptr;
  decltype(&curl_slist_free_all) slistFreeAll = nullptr;
};

// Fills every entry of functions; libcurl's global set-up is left to the caller. Empty when
// every entry is filled, else why not (then the table must not be used). Called once.
std::string fillCurlFunctions(CurlFunctions& functions);

}  // namespace tavrin::net
