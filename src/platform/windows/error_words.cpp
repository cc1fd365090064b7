// Windows reports four kinds of error number: Winsock's (WSAE..., 10000 and up), WinHTTP's
// (ERROR_WINHTTP_..., 12000 and up), the system's own (ERROR_..., from GetLastError) and the C
// runtime's errno values. Each is given the words that Linux gives the errno value of the same
// meaning, so that a report reads the same on both; WinHTTP's own failures get words of their own.
// The system's numbers below 143 overlap the runtime's; there the runtime's meaning wins, but for
// ERROR_PATH_NOT_FOUND, ERROR_TOO_MANY_OPEN_FILES, ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE,
// ERROR_SEM_TIMEOUT and ERROR_MOD_NOT_FOUND, whose numbers stand for errno values (ESRCH, EINTR,
// EIO, ENXIO, ENOLINK, ENOTCONN) that the runtime never sets on Windows.
#include "platform/error_words.hpp"

#include <cerrno>

#include "platform/errno_words.hpp"
#include "windows_headers.hpp"
// After windows.h, which it needs; only its error numbers are used here.
#include <winhttp.h>

namespace tavrin::platform {

namespace {

// The errno value that means what a Winsock or system error number means; 0 for none.
int errnoEquivalent(int error) {
  switch (error) {
    case WSAEINTR: return EINTR;
    case WSAEBADF: return EBADF;
    case WSAEACCES: return EACCES;
    case WSAEFAULT: return EFAULT;
    case WSAEINVAL: return EINVAL;
    case WSAEMFILE: return EMFILE;
    case WSAEWOULDBLOCK: return EAGAIN;
    case WSAEINPROGRESS: return EINPROGRESS;
    case WSAEALREADY: return EALREADY;
    case WSAENOTSOCK: return ENOTSOCK;
    case WSAEDESTADDRREQ: return EDESTADDRREQ;
    case WSAEMSGSIZE: return EMSGSIZE;
    case WSAEPROTOTYPE: return EPROTOTYPE;
    case WSAENOPROTOOPT: return ENOPROTOOPT;
    case WSAEPROTONOSUPPORT: return EPROTONOSUPPORT;
    case WSAEOPNOTSUPP: return EOPNOTSUPP;
    case WSAEAFNOSUPPORT: return EAFNOSUPPORT;
    case WSAEADDRINUSE: return EADDRINUSE;
    case WSAEADDRNOTAVAIL: return EADDRNOTAVAIL;
    case WSAENETDOWN: return ENETDOWN;
    case WSAENETUNREACH: return ENETUNREACH;
    case WSAENETRESET: return ENETRESET;
    case WSAECONNABORTED: return ECONNABORTED;
    case WSAECONNRESET: return ECONNRESET;
    case WSAENOBUFS: return ENOBUFS;
    case WSAEISCONN: return EISCONN;
    case WSAENOTCONN: return ENOTCONN;
    case WSAETIMEDOUT: return ETIMEDOUT;
    case WSAECONNREFUSED: return ECONNREFUSED;
    case WSAELOOP: return ELOOP;
    case WSAENAMETOOLONG: return ENAMETOOLONG;
    case WSAEHOSTUNREACH: return EHOSTUNREACH;
    case WSAENOTEMPTY: return ENOTEMPTY;
    case WSAECANCELLED:
    case WSA_OPERATION_ABORTED:  // ERROR_OPERATION_ABORTED
      return ECANCELED;
    case EWOULDBLOCK: return EAGAIN;
    case ENOTSUP: return EOPNOTSUPP;
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_SEM_TIMEOUT: return ETIMEDOUT;
    case ERROR_MOD_NOT_FOUND: return ENOENT;
    case ERROR_NETNAME_DELETED: return ECONNRESET;
    case ERROR_FILE_EXISTS: return EEXIST;
    case ERROR_NOT_SUPPORTED: return EOPNOTSUPP;
    case ERROR_INVALID_PARAMETER: return EINVAL;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_BAD_EXE_FORMAT: return ENOEXEC;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_NO_DATA: return EPIPE;
    case ERROR_CONNECTION_REFUSED: return ECONNREFUSED;
    case ERROR_NETWORK_UNREACHABLE: return ENETUNREACH;
    case ERROR_HOST_UNREACHABLE: return EHOSTUNREACH;
    case ERROR_CONNECTION_ABORTED: return ECONNABORTED;
    case ERROR_TIMEOUT: return ETIMEDOUT;
    case ERROR_WINHTTP_TIMEOUT: return ETIMEDOUT;
    case ERROR_WINHTTP_OPERATION_CANCELLED: return ECANCELED;
    default: return 0;
  }
}

// Winsock's numbers for what this C runtime has no errno value for.
const char* winsockOnlyWords(int error) {
  switch (error) {
    case WSAESOCKTNOSUPPORT: return "socket type not supported";
    case WSAEPFNOSUPPORT: return "protocol family not supported";
    case WSAESHUTDOWN: return "cannot send after transport endpoint shutdown";
    case WSAEHOSTDOWN: return "host is down";
    default: return nullptr;
  }
}

// WinHTTP's numbers for what no errno value means.
const char* winhttpOnlyWords(int error) {
  switch (error) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "no such host";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "cannot connect";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "connection ended early";
    case ERROR_WINHTTP_INVALID_URL: return "invalid URL";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "unsupported URL scheme";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "invalid response from the server";
    case ERROR_WINHTTP_SECURE_FAILURE: return "TLS failure";
    case ERROR_WINHTTP_LOGIN_FAILURE: return "login failed";
    case ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT: return "error in the PAC file";
    case ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT: return "cannot download the PAC file";
    case ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR: return "auto-proxy service failed";
    case ERROR_WINHTTP_AUTODETECTION_FAILED: return "no PAC file found by auto-detection";
    default: return nullptr;
  }
}

}  // namespace

std::string errorWords(int error) {
  if (const int equivalent = errnoEquivalent(error)) error = equivalent;
  if (const char* words = errnoWords(error)) return words;
  if (const char* words = winsockOnlyWords(error)) return words;
  if (const char* words = winhttpOnlyWords(error)) return words;
  return "errno " + std::to_string(error);
}

// A failed lookup leaves no separate system error here: its code is the error.
std::string lookupErrorWords(int code, int systemError) {
  if (code == EAI_NONAME || code == EAI_NODATA) return "no such host";
  if (const char* words = lookupCodeWords(code)) return words;
  if (code != 0) return errorWords(code);
  return systemError != 0 ? errorWords(systemError) : "Unknown error";
}

}  // namespace tavrin::platform
