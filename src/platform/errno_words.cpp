/*
 * Turns error numbers into fixed English words through two switches, one for errno values and one
 * for getaddrinfo's codes. The two number spaces are separate, so a caller must know which call
 * failed before it picks the function. Both return string literals, which the caller may keep but
 * must not free, and neither touches errno, the locale or any shared state, so threads may call
 * them at once. Null means the number has no entry, and the caller has to supply words of its own.
 */
#include "platform/errno_words.hpp"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <netdb.h>
#endif

#include <cerrno>

namespace tavrin::platform {

// The names that only some C libraries define are looked up where they are.
const char* errnoWords(int error) {
  // The cases use the C library's names because the numbers differ between systems: ECONNREFUSED
  // is 111 on Linux and 107 in the Windows C runtime. Winsock's own 10061 for the same failure
  // matches no case, so it must be translated to the errno value first.
  switch (error) {
    case EPERM: return "operation not permitted";
    case ENOENT: return "no such file or directory";
    case ESRCH: return "no such process";
    case EINTR: return "interrupted system call";
    case EIO: return "input/output error";
    case ENXIO: return "no such device or address";
    case E2BIG: return "argument list too long";
    case ENOEXEC: return "exec format error";
    case EBADF: return "bad file descriptor";
    case ECHILD: return "no child processes";
    // On Linux EWOULDBLOCK is this same number, and a case of its own would be a duplicate that
    // does not compile.
    case EAGAIN: return "resource temporarily unavailable";
    case ENOMEM: return "cannot allocate memory";
    case EACCES: return "permission denied";
    case EFAULT: return "bad address";
    case EBUSY: return "device or resource busy";
    case EEXIST: return "file exists";
    case ENODEV: return "no such device";
    case ENOTDIR: return "not a directory";
    case EISDIR: return "is a directory";
    case EINVAL: return "invalid argument";
    case ENFILE: return "too many open files in system";
    case EMFILE: return "too many open files";
    case ETXTBSY: return "text file busy";
    case EFBIG: return "file too large";
    case ENOSPC: return "no space left on device";
    case ESPIPE: return "illegal seek";
    case EROFS: return "read-only file system";
    case EPIPE: return "broken pipe";
    case ERANGE: return "numerical result out of range";
    case EDEADLK: return "resource deadlock avoided";
    case ENAMETOOLONG: return "file name too long";
    case ENOSYS: return "function not implemented";
    case ENOTEMPTY: return "directory not empty";
    case ELOOP: return "too many levels of symbolic links";
    case ENODATA: return "no data available";
    case ETIME: return "timer expired";
    case EPROTO: return "protocol error";
    case EOVERFLOW: return "value too large for defined data type";
    case EILSEQ: return "invalid or incomplete multibyte or wide character";
    case ENOTSOCK: return "socket operation on non-socket";
    case EDESTADDRREQ: return "destination address required";
    case EMSGSIZE: return "message too long";
    case EPROTOTYPE: return "protocol wrong type for socket";
    case ENOPROTOOPT: return "protocol not available";
    case EPROTONOSUPPORT: return "protocol not supported";
#ifdef ESOCKTNOSUPPORT
    case ESOCKTNOSUPPORT: return "socket type not supported";
#endif
    // ENOTSUP shares this number on Linux, so it gets these words there too.
    case EOPNOTSUPP: return "operation not supported";
#ifdef EPFNOSUPPORT
    case EPFNOSUPPORT: return "protocol family not supported";
#endif
    case EAFNOSUPPORT: return "address family not supported by protocol";
    case EADDRINUSE: return "address already in use";
    case EADDRNOTAVAIL: return "cannot assign requested address";
    case ENETDOWN: return "network is down";
    case ENETUNREACH: return "network is unreachable";
    case ENETRESET: return "network dropped connection on reset";
    case ECONNABORTED: return "software caused connection abort";
    case ECONNRESET: return "connection reset by peer";
    case ENOBUFS: return "no buffer space available";
    case EISCONN: return "transport endpoint is already connected";
    case ENOTCONN: return "transport endpoint is not connected";
#ifdef ESHUTDOWN
    case ESHUTDOWN: return "cannot send after transport endpoint shutdown";
#endif
    case ETIMEDOUT: return "connection timed out";
    case ECONNREFUSED: return "connection refused";
#ifdef EHOSTDOWN
    case EHOSTDOWN: return "host is down";
#endif
    case EHOSTUNREACH: return "no route to host";
    case EALREADY: return "operation already in progress";
    case EINPROGRESS: return "operation now in progress";
    case ECANCELED: return "operation canceled";
    // Zero lands here as well: success has no words. Null must be checked before it is put into a
    // std::string.
    default: return nullptr;
  }
}

// Where getaddrinfo's codes are Winsock's numbers, the words are still the GNU C library's.
const char* lookupCodeWords(int code) {
  // EAI_NONAME has no case and gives null, so a caller must deal with a name that does not exist
  // by itself. These words keep their capital letter, unlike those of errnoWords.
  switch (code) {
    case EAI_BADFLAGS: return "Bad value for ai_flags";
    case EAI_AGAIN: return "Temporary failure in name resolution";
    case EAI_FAIL: return "Non-recoverable failure in name resolution";
    case EAI_FAMILY: return "ai_family not supported";
    case EAI_SOCKTYPE: return "ai_socktype not supported";
    case EAI_SERVICE: return "Servname not supported for ai_socktype";
    case EAI_MEMORY: return "Memory allocation failure";
#ifdef EAI_SYSTEM
    // This code only says that the cause is in errno, so a caller that wants the real reason must
    // save errno right after getaddrinfo and look that up instead.
    case EAI_SYSTEM: return "System error";
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return "Address family for hostname not supported";
#endif
    default: return nullptr;
  }
}

}  // namespace tavrin::platform
