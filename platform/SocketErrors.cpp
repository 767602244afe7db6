/*
 * Turns POSIX errno values and getaddrinfo codes into error numbers in the 10000 and 11000 ranges,
 * and gives the fixed English text for each number. SocketErrorMessage joins a number and its text
 * into the message shown to users. Numbers without a text still produce a message; its second line
 * is then empty.
 */
#include "platform/SocketErrors.h"

#include <netdb.h>

#include <cerrno>
#include <map>

namespace hw {
namespace {

// Only kHostNotFound has a text in SocketErrorText; 11002 and 11003 give an empty one.
constexpr int kHostNotFound = 11001;
constexpr int kTryAgain = 11002;
constexpr int kNoRecovery = 11003;

}  // namespace

// An errno absent from the table still gets a number in the range: errno 5 becomes 10005. EPIPE
// and ECONNRESET share 10054, so a broken pipe reads as "Connection reset by peer."
int SocketErrorNumberOfErrno(int errnoValue) {
  static const std::map<int, int> kNumbers = {
      {EINTR, 10004},         {EBADF, 10009},        {EACCES, 10013},          {EFAULT, 10014},
      {EINVAL, 10022},        {EMFILE, 10024},       {EAGAIN, 10035},          {EINPROGRESS, 10036},
      {EALREADY, 10037},      {ENOTSOCK, 10038},     {EDESTADDRREQ, 10039},    {EMSGSIZE, 10040},
      {EPROTOTYPE, 10041},    {ENOPROTOOPT, 10042},  {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044},
      {EOPNOTSUPP, 10045},    {EPFNOSUPPORT, 10046}, {EAFNOSUPPORT, 10047},    {EADDRINUSE, 10048},
      {EADDRNOTAVAIL, 10049}, {ENETDOWN, 10050},     {ENETUNREACH, 10051},     {ENETRESET, 10052},
      {ECONNABORTED, 10053},  {ECONNRESET, 10054},   {EPIPE, 10054},           {ENOBUFS, 10055},
      {EISCONN, 10056},       {ENOTCONN, 10057},     {ESHUTDOWN, 10058},       {ETOOMANYREFS, 10059},
      {ETIMEDOUT, 10060},     {ECONNREFUSED, 10061}, {ELOOP, 10062},           {ENAMETOOLONG, 10063},
      {EHOSTDOWN, 10064},     {EHOSTUNREACH, 10065}, {ENOTEMPTY, 10066},
  };
  const auto found = kNumbers.find(errnoValue);
  return found != kNumbers.end() ? found->second : 10000 + errnoValue;
}

int SocketErrorNumberOfResolver(int gaiError) {
  switch (gaiError) {
    // A name that does not exist, has no address, or whose name server gave up on it.
    case EAI_NONAME:
    case EAI_FAIL:
#ifdef EAI_NODATA
    // Not every C library defines these codes, so they join the case only where they exist.
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
      return kHostNotFound;
    case EAI_AGAIN: return kTryAgain;
    // Every other resolver failure, such as EAI_MEMORY or EAI_SYSTEM, becomes 11003.
    default: return kNoRecovery;
  }
}

std::string SocketErrorText(int number) {
  // These texts reach the activity log and the service's support exactly as written here, odd
  // spacing and missing full stops included ("Operation would block. ", "Directory not empty"):
  // users and operators search for them verbatim. Do not tidy them.
  static const std::map<int, const char*> kTexts = {
      {10004, "Interrupted system call."},
      {10009, "Bad file number."},
      {10013, "Access denied."},
      {10014, "Bad address."},
      {10022, "Invalid argument."},
      {10024, "Too many open files."},
      {10035, "Operation would block. "},
      {10036, "Operation now in progress."},
      {10037, "Operation already in progress."},
      {10038, "Socket operation on non-socket."},
      {10039, "Destination address required."},
      {10040, "Message too long."},
      {10041, "Protocol wrong type for socket."},
      {10042, "Bad protocol option."},
      {10043, "Protocol not supported."},
      {10044, "Socket type not supported."},
      {10045, "Operation not supported on socket."},
      {10046, "Protocol family not supported."},
      {10047, "Address family not supported by protocol family."},
      {10048, "Address already in use."},
      {10049, "Cannot assign requested address."},
      {10050, "Network is down."},
      {10051, "Network is unreachable."},
      {10052, "Net dropped connection or reset."},
      {10053, "Software caused connection abort."},
      {10054, "Connection reset by peer."},
      {10055, "No buffer space available."},
      {10056, "Socket is already connected."},
      {10057, "Socket is not connected."},
      {10058, "Cannot send or receive after socket is closed."},
      {10059, "Too many references, cannot splice."},
      {10060, "Connection timed out."},
      {10061, "Connection refused."},
      {10062, "Too many levels of symbolic links."},
      {10063, "File name too long."},
      {10064, "Host is down."},
      {10065, "No route to host."},
      {10066, "Directory not empty"},
      {kHostNotFound, "Host not found."},
  };
  const auto found = kTexts.find(number);
  // An unknown number, such as 11002 or 10005, gives an empty text.
  return found != kTexts.end() ? found->second : "";
}

std::string SocketErrorMessage(int number) {
  // For 10061 this gives "Socket Error # 10061\r\nConnection refused.".
  return "Socket Error # " + std::to_string(number) + "\r\n" + SocketErrorText(number);
}

}  // namespace hw
