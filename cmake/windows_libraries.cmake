# The libraries of the Windows build under the target names the Linux build uses: OpenSSL, zlib and
# libcurl (with nghttp2) from the prefixes that scripts/build-windows fills, {fmt} header-only from
# Debian's headers (libfmt-dev ships no library for mingw).
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(CURL CONFIG REQUIRED)
find_library(TAVRIN_NGHTTP2_LIBRARY nghttp2 REQUIRED)
find_path(TAVRIN_NGHTTP2_INCLUDE_DIR nghttp2/nghttp2.h REQUIRED)

# curl's static library needs nghttp2 and the Windows libraries its TLS, SSPI and name lookups use.
set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_LINK_LIBRARIES
             ${TAVRIN_NGHTTP2_LIBRARY} OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB
             ws2_32 crypt32 secur32 bcrypt iphlpapi advapi32 normaliz wldap32)
set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
# OpenSSL's static libcrypto needs these from Windows.
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 bcrypt advapi32 user32)

set(TAVRIN_FMT_INCLUDE ${CMAKE_BINARY_DIR}/fmt-include)
file(MAKE_DIRECTORY ${TAVRIN_FMT_INCLUDE})
if(NOT EXISTS ${TAVRIN_FMT_INCLUDE}/fmt)
  file(CREATE_LINK /usr/include/fmt ${TAVRIN_FMT_INCLUDE}/fmt SYMBOLIC)
endif()
add_library(tavrin_fmt INTERFACE)
target_include_directories(tavrin_fmt SYSTEM INTERFACE ${TAVRIN_FMT_INCLUDE})
target_compile_definitions(tavrin_fmt INTERFACE FMT_HEADER_ONLY)
add_library(fmt::fmt ALIAS tavrin_fmt)
