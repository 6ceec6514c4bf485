// Internal interface of raxonet: the codes the library leaves in errno, the process-wide
// tables, and the socket, text and exchange primitives the request functions are built on.
#pragma once

#include <cstdint>

#include "raxonet.h"

namespace raxonet {

// Codes the library itself places in errno (Linux numbering).
inline constexpr int kEIO = 5;     // malformed INIT reply, changed frame buffer
inline constexpr int kEFULL = 10;  // a table is full
inline constexpr int kENOMEM = 12;
inline constexpr int kEINVAL = 22;
inline constexpr int kENAMETOOLONG = 36;   // a request line would not fit its buffer
inline constexpr int kENODATA = 61;        // empty reply line
inline constexpr int kETIME = 62;          // reply time-out
inline constexpr int kEPROTO = 71;         // unparsable reply
inline constexpr int kECONNRESET = 104;    // peer closed the connection
inline constexpr int kETIMEDOUT = 110;     // connect time-out
inline constexpr int kNoSuchHost = 30010;  // resolver outcomes 30010..30014
inline constexpr int kTryAgainHost = 30011;
inline constexpr int kNoRecovery = 30012;
inline constexpr int kNoData = 30013;
inline constexpr int kNoAddress = 30014;
inline constexpr int kNotInitialized = 30017;
inline constexpr int kBadFormat = 30018;
inline constexpr int kChannelClosed = 30019;

inline constexpr int kLogError = RAXONET_LOG_ERROR;
inline constexpr int kLogTrace = RAXONET_LOG_TRACE;

// Buffer sizes of the wire: request lines and data scratch, reply lines (1458 bytes + NUL),
// received data pieces and upload pieces.
inline constexpr int kLineSize = 1460;
inline constexpr int kReplySize = 1459;
inline constexpr int kDataPiece = 1460;
inline constexpr int kUploadPiece = 8760;
inline constexpr int kSlots = 1024;

// A write to a server that stops reading gives up after this long.
inline constexpr int kWriteStallSeconds = 180;

// ---- error table --------------------------------------------------------------------------
struct WsMsg {
  int code;    // value that can stand in errno
  int number;  // what RAXONET_ERROR reports
  const char* text;
};
extern const WsMsg wsmsgs[];  // 120 rows and a terminating {0, 0, nullptr}
int WsMsgRows();

// Error number and its text for a code, as every error message prints them.
inline int ErrNum(int code) { return RAXONET_ERRNO(code); }
inline const char* ErrText(int code) { return RAXONET_STRERR(RAXONET_ERRNO(code)); }

// ---- tables (tables.cpp) ------------------------------------------------------------------
extern TTSNETDB _tnetdb[kSlots];
extern TTSNETCS _tnetcs[kSlots];

bool TablesInitialised();
bool DescriptorInUse(int d);  // d must be 0..1023
// Takes the lowest free descriptor slot, initialising both tables first when the library is
// uninitialised; -1 when all are taken.
int TakeDescriptorSlot();
// Frees a descriptor slot; the library becomes uninitialised when it was the last one.
void ReleaseDescriptorSlot(int d);
// Takes the lowest free channel slot and fills it (state 0); -1 when all are taken.
int TakeChannelSlot(TTSNETDB* db, int sock);
void ReleaseChannelSlot(int ch);
// Snapshot of a channel slot taken under the table lock.
struct ChannelView {
  bool used;
  TTSNETDB* db;
  int sock;
  int state;
};
ChannelView ViewChannel(int ch);
void SetChannelState(int ch, int state);

// ---- text (text.cpp) ----------------------------------------------------------------------
char* cutcrlf(char* line);
char* strqstok_r(char* text, const char* delimiters, char** cursor);
char* lstrqstok_r(char* text, const char* delimiters, char** cursor);
int64_t file_size(const char* path);
char* xstrdup(const char* text);
// atoi with saturation at the int range instead of overflow.
int ParseDecimal(const char* text);

// ---- sockets (sock.cpp) -------------------------------------------------------------------
void delay(int microseconds);
int writesockn(int sock, const char* data, int length);
int readtn(int sock, char* buffer, int count, int timeout);
int readtline(int sock, char* buffer, int size, int timeout);
int RAXOSOCK_CONNECT(const char* host, const char* port, int timeout);

// ---- exchanges (command.cpp, sidedata.cpp) -------------------------------------------------
int RAXOSOCK_COMMAND(int id, int sock, const char* request, const char* uploadPath, int timeout,
                     char* replyCopy, char* dataTarget, int dataSize, char** dataResult);
int RAXOSOCK_BOOKMARK_READ(int id, int sock, int timeout, char* replyCopy, char* target, int size,
                           char** result);
int RAXOSOCK_LIPSYNC_READ(int id, int sock, int timeout, char* replyCopy, char* target, int size,
                          char** result);
int RAXOSOCK_HIGHLIGHT_READ(int id, int sock, int timeout, char* replyCopy, char* target, int size,
                            char** result);

// The INIT exchange on a connected socket: sends "INIT l s" and returns the reply data,
// NUL-terminated, in `local` or in an allocated buffer that *allocated then owns (release with
// free). nullptr on failure, with errno set and the socket closed.
char* InitExchange(int sock, int language, int speaker, int readTimeout, char (&local)[kLineSize],
                   char** allocated);

}  // namespace raxonet
