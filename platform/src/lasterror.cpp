// The per-thread last-error number of the Win32-shaped services
// (GetLastError/SetLastError), shared by every part of the platform layer,
// and the socket library's error numbers for errno values (neterr.h).
#include <cerrno>

#include "platform/neterr.h"
#include "platform/wintypes.h"

namespace plat {
namespace {
// Each thread has its own number, which starts at 0, so a failure on one thread cannot overwrite
// what another is about to read. Reading it does not clear it: it stays until the same thread sets
// it again.
thread_local DWORD g_last_error = 0;
}
DWORD GetLastError() { return g_last_error; }
void SetLastError(DWORD err) { g_last_error = err; }
}  // namespace plat

namespace plat::net {

// Works only on the value passed in: it neither reads errno nor sets the last-error number, so a
// caller that wants the result kept must store it. ECONNREFUSED, for example, gives 10061.
int wsa_error(int e) {
  switch (e) {
    case EINTR: return 10004;
    case EBADF: return 10009;
    case EACCES: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE: return 10024;
    // Covers EAGAIN too, which has the same value on Linux; a separate case for it would be a
    // duplicate label and not compile.
    case EWOULDBLOCK: return 10035;
    case EINPROGRESS: return 10036;
    case EALREADY: return 10037;
    case ENOTSOCK: return 10038;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case EOPNOTSUPP: return 10045;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: return 10053;
    // Both errno values end in 10054, so the result cannot be mapped back to one of them.
    case ECONNRESET:
    case EPIPE: return 10054;
    case ENOBUFS: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    case ESHUTDOWN: return 10058;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case ELOOP: return 10062;
    case ENAMETOOLONG: return 10063;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    // An errno value without a case comes back unchanged, and so does 0, so a result may lie below
    // the 10000 range.
    default: return e;
  }
}

}  // namespace plat::net
