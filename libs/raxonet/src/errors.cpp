// The error table and the error-number functions. Codes are what stands in errno; numbers are
// what RAXONET_ERROR reports. Lookups take the first matching row, so the order of the rows is
// part of the interface: rows are only ever added at the end, never reordered.
#include <cerrno>
#include <climits>

#include "raxonet_internal.h"

namespace raxonet {

// Translates an error from the code in errno to a reported number, and from that number to a
// message. RAXONET_ERRNO does the first step, RAXONET_ERROR applies it to the current errno, and
// RAXONET_STRERR does the second. Each row holds code, number and text in that order, and both
// searches run from the top to the row whose text is null. So 30015 becomes 300, and 300 becomes
// "Service stopped, Try again".
const WsMsg wsmsgs[] = {
    {1, 1, "Operation not permitted"},
    {2, 2, "No such file or directory"},
    {3, 3, "No such process"},
    {4, 4, "Interrupted system call"},
    {5, 5, "I/O error"},
    {6, 6, "No such device or address"},
    {7, 7, "Arg list too long"},
    {8, 8, "Exec format error, DB path or module not found"},
    {9, 9, "Bad file number"},
    {10, 10, "No child processes"},
    {11, 11, "Try again"},
    {12, 12, "Out of memory"},
    {13, 13, "Permission denied (file open error)"},
    {14, 14, "Bad address"},
    {16, 16, "Device or resource busy"},
    {18, 18, "Cross-device link"},
    {19, 19, "No such device(library, dll, so, ...)"},
    {20, 20, "Not a directory"},
    {21, 21, "Is a directory"},
    {22, 22, "Invalid argument"},
    {23, 23, "File table overflow"},
    {24, 24, "Too many open files"},
    {25, 25, "Not a typewriter"},
    {27, 27, "File too large"},
    {28, 28, "No space left on device"},
    {29, 29, "Illegal seek"},
    {30, 30, "Read-only file system"},
    {31, 31, "Too many links"},
    {32, 32, "Broken pipe"},
    {33, 33, "Math argument out of domain of func"},
    {34, 34, "Math result not representable"},
    {35, 35, "Resource deadlock would occur"},
    {36, 36, "File name too long"},
    {37, 37, "No record locks available"},
    {38, 38, "Function not implemented"},
    {39, 39, "Directory not empty"},
    {11, 11, "Operation would block(The socket operation could not complete without blocking)"},
    {62, 62, "Timer expired"},
    {110, 110, "Connection timed out"},
    {105, 105, "No buffer space available"},
    {61, 61, "No data available"},
    {71, 71, "Protocol error"},
    {63, 63, "Out of streams resources"},
    {15, 15, "Block device required"},
    {17, 17, "File exists"},
    {26, 26, "Text file busy"},
    {30010, 216, "No such host is known"},
    {30011, 217, "Host not found, or server failed"},
    {30012, 218, "Unexpected server error encountered"},
    {30013, 219, "Valid name without requested data"},
    {30014, 220, "No address, look for MX record"},
    {30015, 300, "Service stopped, Try again"},
    {30016, 301, "Aleady in use (DB or Model loaded)"},
    {30017, 302, "INIT API function not initialized"},
    {30018, 303, "Format is not supported"},
    {30019, 304, "Channel not opened, or Channel closed"},
    {30020, 305, "No such database"},
    {10004, 4, "Interrupted system call"},
    {10009, 9, "Bad file(socket) number"},
    {10013, 13, "Permission denied"},
    {10014, 14, "Bad address"},
    {10022, 22, "Invalid argument"},
    {10024, 24, "Too many open files(sockets)"},
    {10035, 11, "Operation would block(The socket operation could not complete without blocking)"},
    {10036, 115, "Operation now in progress"},
    {10037, 114, "Operation already in progress"},
    {10038, 88, "Socket operation on non-socket"},
    {10039, 89, "Destination address required"},
    {10040, 90, "Message too long"},
    {10041, 91, "Protocol wrong type for socket"},
    {10042, 92, "Protocol not available"},
    {10043, 93, "Protocol not supported"},
    {10044, 94, "Socket type not supported"},
    {10045, 95, "Operation not supported on transport endpoint"},
    {10046, 96, "Protocol family not supported"},
    {10047, 97, "Address family not supported by protocol"},
    {10048, 98, "Address already in use"},
    {10049, 99, "Cannot assign requested address"},
    {10050, 100, "Network is down"},
    {10051, 101, "Network is unreachable"},
    {10052, 102, "Network dropped connection because of reset"},
    {10053, 103, "Software caused connection abort"},
    {10054, 104, "Connection reset by peer"},
    {10055, 105, "No buffer space available"},
    {10056, 106, "Socket is already connected"},
    {10057, 107, "Socket is not connected"},
    {10058, 108, "Cannot send after socket shutdown"},
    {10059, 109, "Too many references: cannot splice"},
    {10060, 110, "Connection timed out"},
    {10061, 111, "Connection refused"},
    {10062, 40, "Too many symbolic links encountered"},
    {10063, 36, "File name too long"},
    {10064, 112, "Host is down"},
    {10065, 113, "No route to host"},
    {10066, 39, "Directory not empty"},
    {10067, 200, "Too many processes"},
    {10068, 87, "Too many users"},
    {10069, 122, "Quota exceeded"},
    {10070, 116, "Stale NFS file handle"},
    {10071, 66, "Too many levels of remote in path"},
    {10091, 201, "Network subsystem is unvailable"},
    {10092, 202, "WinSock version is not supported"},
    {10093, 203, "Successful WSAStartup() not yet performed"},
    {10101, 204, "Graceful shutdown in progress"},
    {10102, 205, "No more results can be returned by 'WSALookupServiceNext'"},
    {10103, 206,
     "A call to 'WSALookupServiceEnd' was made while this call was still processing. The call "
     "has been canceled."},
    {10104, 207, "The procedure call table is invalid."},
    {10105, 208, "The requested service provider is invalid."},
    {10106, 209, "The requested service provider could not be loaded or initialized."},
    {10107, 210, "A system call that should never fail has failed."},
    {10108, 211,
     "No such service is known. The service cannot be found in the specified name space."},
    {10109, 212, "Class type not found. The specified class was not found."},
    {10110, 213, "No more results can be returned by 'WSALookupServiceNext'"},
    {10111, 214,
     "A call to 'WSALookupServiceEnd' was made while this call was still processing. The call "
     "has been canceled."},
    {10112, 215, "A database query failed because it was actively refused."},
    {11001, 216, "No such host is known"},
    {11002, 217, "Host not found, or server failed"},
    {11003, 218, "Unexpected server error encountered"},
    {11004, 219, "Valid name without requested data"},
    {11004, 220, "No address, look for MX record"},
    {0, 0, nullptr},
};

// Counts the rows that carry an error; the -1 leaves out the closing row with the null text. The
// count follows the table by itself, provided new rows go in before that closing row, because the
// searches stop there.
int WsMsgRows() { return static_cast<int>(sizeof(wsmsgs) / sizeof(wsmsgs[0])) - 1; }

}  // namespace raxonet

using raxonet::wsmsgs;

// Takes a code and returns its number. Socket codes from 10004 up and library codes from 30010 up
// map to smaller numbers, as 10061 to 111. Where a code occurs twice the earlier row decides:
// 11004 gives 219, and number 220 is reached only through code 30014.
extern "C" int RAXONET_ERRNO(int code) {
  // Server errors are kept in errno as negative values, so -300 gives 300 without a look at the
  // table. INT_MIN has no positive counterpart in an int and negating it would overflow, so it
  // becomes INT_MAX.
  if (code < 0) return code == INT_MIN ? INT_MAX : -code;
  // The end is recognised by the null text and not by code 0, so the closing row itself is never
  // compared.
  for (const raxonet::WsMsg* m = wsmsgs; m->text != nullptr; ++m)
    if (m->code == code) return m->number;
  // Code 0 and a code without a row both end here, so a result of 0 does not prove that there was
  // no error. 111, for example, appears in the table only as a number and gives 0 when passed as a
  // code.
  return 0;
}

// Reads errno at the moment of the call, so call it straight after the failure, before another
// library or system call can change the value. RAXONET_INIT, RAXONET_EXIT and RAXONET_CONTROL set
// errno to 0 on success, and this then returns 0.
extern "C" int RAXONET_ERROR(void) { return RAXONET_ERRNO(errno); }

// Expects a number from RAXONET_ERRNO or RAXONET_ERROR, not a raw code: 300 finds its text, while
// 30015 gives "Unknown error". The result points to a string constant, which stays valid for the
// whole run and must not be freed or changed.
extern "C" const char* RAXONET_STRERR(int number) {
  // Several rows share a number, and the earliest supplies the text: 11 gives "Try again" and not
  // "Operation would block", and 13 gives "Permission denied (file open error)" although row 10013
  // has a shorter wording.
  for (const raxonet::WsMsg* m = wsmsgs; m->text != nullptr; ++m)
    if (m->number == number) return m->text;
  // Number 0 also ends here, because the loop stops before it compares the closing row; so the
  // text for a successful call is "Unknown error" too. The result is never null and can be printed
  // directly.
  return "Unknown error";
}
