// Error values of the service: one fixed catalogue of constant entries, each with a numeric code
// and a message, and `VekErr`, the value a failing operation returns: the entry that says what
// failed and the cause of this one failure. Callers compare a result with the catalogue entries
// by identity and log the cause they were handed; no task can overwrite another's cause.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace vek {

// Where a line of code is: the file, the line and the function. Filled in by the compiler at the
// call site through a default argument (works with every compiler we build with, also where the
// standard library has no SourceLocation).
class SourceLocation {
 public:
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          unsigned line = __builtin_LINE(),
                                          const char* function = __builtin_FUNCTION()) noexcept {
    return SourceLocation(file, line, function);
  }
  constexpr SourceLocation() = default;
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr unsigned line() const noexcept { return line_; }
  constexpr const char* function_name() const noexcept { return function_; }

 private:
  constexpr SourceLocation(const char* file, unsigned line, const char* function)
      : file_(file), line_(line), function_(function) {}
  const char* file_ = "";
  unsigned line_ = 0;
  const char* function_ = "";
};

// Plain success and failure.
inline constexpr int VEKOK = 0;
inline constexpr int VEKFALSE = 1;

// Code constants of the module groups.
inline constexpr int VEK_ERROR_COMMON = 0;
inline constexpr int VEK_ERROR_CONFIG = 1000;
inline constexpr int VEK_ERROR_SVC = 2000;
inline constexpr int VEK_ERROR_UTIL = 2500;
inline constexpr int VEK_ERROR_APP = 3000;
inline constexpr int VEK_ERROR_NET = 4000;
inline constexpr int VEK_ERROR_RECORDDATA = 4500;
inline constexpr int VEK_ERROR_TTS = 5000;
inline constexpr int VEK_ERROR_STT = 5500;
inline constexpr int VEK_ERROR_WEBSOCKET = 6000;
inline constexpr int VEK_ERROR_SIP_PARSER = 6500;
inline constexpr int VEK_ERROR_SDP_PARSER = 7000;
inline constexpr int VEK_ERROR_RTP_PARSER = 7500;
inline constexpr int VEK_ERROR_CONV = 8000;
inline constexpr int VEK_ERROR_SESS = 8500;
inline constexpr int VEK_ERROR_EVENT = 9000;
inline constexpr int VEK_ERROR_HTTP_CLIENT = 9500;
inline constexpr int VEK_ERROR_STTMSG_PARSER = 10000;
inline constexpr int VEK_ERROR_STTUDP_PARSER = 10500;
inline constexpr int VEK_ERROR_TTS_PARSER = 11000;

// Code constants of the catalogue entries.
inline constexpr int VEK_ERROR_NOTFOUND_HOME = VEK_ERROR_COMMON + 2;
inline constexpr int VEK_ERROR_INVALID_PARAM = VEK_ERROR_COMMON + 3;
inline constexpr int VEK_ERROR_FILE_OPEN = VEK_ERROR_COMMON + 4;
inline constexpr int VEK_ERROR_MAKE_DIR = VEK_ERROR_COMMON + 5;
inline constexpr int VEK_ERROR_WRITE_TILE = VEK_ERROR_COMMON + 6;
inline constexpr int VEK_ERROR_STRING_CONV = VEK_ERROR_COMMON + 7;
inline constexpr int VEK_ERROR_DAEMONIZE = VEK_ERROR_COMMON + 8;
inline constexpr int VEK_ERROR_CONFIG_FILE_NOTFOUND = VEK_ERROR_CONFIG + 0;
inline constexpr int VEK_ERROR_CONFIG_OPEN_FILE = VEK_ERROR_CONFIG + 1;
inline constexpr int VEK_ERROR_CONFIG_UNMARSHAL = VEK_ERROR_CONFIG + 2;
inline constexpr int VEK_ERROR_SVC_WRONG_TIME = VEK_ERROR_SVC + 0;
inline constexpr int VEK_ERROR_UTIL_DISK_FULL = VEK_ERROR_UTIL + 0;
inline constexpr int VEK_ERROR_APP_HTTP = VEK_ERROR_APP + 0;
inline constexpr int VEK_ERROR_NET_RESOLVEADDR = VEK_ERROR_NET + 0;
inline constexpr int VEK_ERROR_NET_LISTEN = VEK_ERROR_NET + 1;
inline constexpr int VEK_ERROR_NET_CONNECT = VEK_ERROR_NET + 2;
inline constexpr int VEK_ERROR_NET_NOT_CONNECTED = VEK_ERROR_NET + 3;
inline constexpr int VEK_ERROR_NET_CLOSE = VEK_ERROR_NET + 4;
inline constexpr int VEK_ERROR_NET_WRITE = VEK_ERROR_NET + 5;
inline constexpr int VEK_ERROR_NET_READ = VEK_ERROR_NET + 6;
inline constexpr int VEK_ERROR_NET_ACCEPT = VEK_ERROR_NET + 7;
inline constexpr int VEK_ERROR_NET_NOT_FOUND_IF = VEK_ERROR_NET + 8;
inline constexpr int VEK_ERROR_NET_GET_ADDR = VEK_ERROR_NET + 9;
inline constexpr int VEK_ERROR_RECORDDATA_CALLSIGNAL_PARSING = VEK_ERROR_RECORDDATA + 0;
inline constexpr int VEK_ERROR_TTS_CONTINUE = VEK_ERROR_TTS + 0;
inline constexpr int VEK_ERROR_TTS_OK = VEK_ERROR_TTS + 1;
inline constexpr int VEK_ERROR_TTS_FAIL = VEK_ERROR_TTS + 2;
inline constexpr int VEK_ERROR_TTS_FAIL_EMPTY = VEK_ERROR_TTS + 3;
inline constexpr int VEK_ERROR_TTS_FAIL_INITIALIZE = VEK_ERROR_TTS + 4;
inline constexpr int VEK_ERROR_TTS_NOT_INITIALIZE = VEK_ERROR_TTS + 5;
inline constexpr int VEK_ERROR_STT_CONTINUE = VEK_ERROR_STT + 0;
inline constexpr int VEK_ERROR_STT_BARGEIN = VEK_ERROR_STT + 1;
inline constexpr int VEK_ERROR_STT_OK = VEK_ERROR_STT + 2;
inline constexpr int VEK_ERROR_STT_FAIL = VEK_ERROR_STT + 3;
inline constexpr int VEK_ERROR_STT_FAIL_EMPTY = VEK_ERROR_STT + 4;
inline constexpr int VEK_ERROR_STT_SEND_FAIL = VEK_ERROR_STT + 5;
inline constexpr int VEK_ERROR_STT_FAIL_INITIALIZE = VEK_ERROR_STT + 6;
inline constexpr int VEK_ERROR_STT_CONNECT_TIMEOUT = VEK_ERROR_STT + 7;
inline constexpr int VEK_ERROR_STT_NOT_INITIALIZE = VEK_ERROR_STT + 8;
inline constexpr int VEK_ERROR_WEBSOCKET_CONNECT_FAIL = VEK_ERROR_WEBSOCKET + 0;
inline constexpr int VEK_ERROR_WEBSOCKET_NOT_CONNECT = VEK_ERROR_WEBSOCKET + 1;
inline constexpr int VEK_ERROR_WEBSOCKET_CLOSE = VEK_ERROR_WEBSOCKET + 2;
inline constexpr int VEK_ERROR_WEBSOCKET_READ = VEK_ERROR_WEBSOCKET + 3;
inline constexpr int VEK_ERROR_WEBSOCKET_WRITE = VEK_ERROR_WEBSOCKET + 4;
inline constexpr int VEK_ERROR_WEBSOCKET_NOT_SUPPORTED_MSG_TYPE = VEK_ERROR_WEBSOCKET + 5;
inline constexpr int VEK_ERROR_RTP_NO = VEK_ERROR_RTP_PARSER + 0;
inline constexpr int VEK_ERROR_CONV_NOT_SUPPORTED_CODEC = VEK_ERROR_CONV + 0;
inline constexpr int VEK_ERROR_CONV_DECODE = VEK_ERROR_CONV + 1;
inline constexpr int VEK_ERROR_SESS_NOT_FOUND_SESSION = VEK_ERROR_SESS + 0;
inline constexpr int VEK_ERROR_SESS_SESSION_MAX_IDLE = VEK_ERROR_SESS + 1;
inline constexpr int VEK_ERROR_EVT_ALLOC = VEK_ERROR_EVENT + 0;
inline constexpr int VEK_ERROR_EVT_REMOVE = VEK_ERROR_EVENT + 1;
inline constexpr int VEK_ERROR_EVT_POST = VEK_ERROR_EVENT + 2;
inline constexpr int VEK_ERROR_EVT_NOT_INITIALIZE = VEK_ERROR_EVENT + 3;
inline constexpr int VEK_ERROR_EVT_UNKNOWN = VEK_ERROR_EVENT + 4;
inline constexpr int VEK_ERROR_HTTP_CLIENT_RESPONSE = VEK_ERROR_HTTP_CLIENT + 0;

// One catalogue entry: a code and a message, constant for the life of the process.
class VekError {
 public:
  constexpr VekError(const char* message, int code) : message_(message), code_(code) {}
  VekError(std::string message, int code);
  VekError(const VekError&) = delete;
  VekError& operator=(const VekError&) = delete;

  int GetCode() const { return code_; }
  std::string_view GetMessage() const { return message_; }

  // Same kind of failure: equal codes. Entries that share a code are equal; identity tells them
  // apart.
  bool Equal(const VekError* other) const { return other != nullptr && other->code_ == code_; }

  // Writes "[file:line module.function] Code: %v, Message: %s" on standard output. `depth` 0 names
  // this routine itself, 1 the code that called it (taken from `caller`). Deeper frames are not
  // tracked by the build, so nothing is written for them.
  void PrintWithCaller(int depth, SourceLocation caller = SourceLocation::current()) const;

 private:
  std::unique_ptr<const std::string> owned_;  // a message made at run time (NewVekError)
  std::string_view message_;
  int code_;
};

// The result of an operation: empty on success, otherwise a catalogue entry with the cause of
// this failure. A value of its own, so each caller holds the cause of the call it made. Made
// from an entry alone, the cause is the entry's message (a failure with nothing more to say);
// `WithoutCause` makes one whose cause prints as "<nil>". A failure of the system keeps its
// error code, and a wrapped failure keeps the one it wraps, so a caller can tell them apart
// without reading texts.
class [[nodiscard]] VekErr {
 public:
  VekErr() = default;
  VekErr(std::nullptr_t) {}
  VekErr(const VekError* entry) : entry_(entry) {}
  VekErr(const VekError* entry, std::string cause)
      : entry_(entry), cause_(std::move(cause)), kind_(CauseKind::kText) {}
  // The cause is the code's message.
  VekErr(const VekError* entry, const std::error_code& cause)
      : VekErr(entry, cause.message(), cause) {}
  // The cause is `text` (which says what failed); `system` is the error code behind it.
  VekErr(const VekError* entry, std::string text, const std::error_code& system)
      : entry_(entry), cause_(std::move(text)), kind_(CauseKind::kText), system_(system) {}
  static VekErr WithoutCause(const VekError* entry);
  // A failure of `entry` caused by `inner`: its cause reads as inner's Text(), and it keeps
  // inner (and inner's error code).
  static VekErr Wrap(const VekError* entry, VekErr inner);

  explicit operator bool() const { return entry_ != nullptr; }
  bool operator==(std::nullptr_t) const { return entry_ == nullptr; }
  bool operator==(const VekError* entry) const { return entry_ == entry; }
  // Two results are the same failure when they name the same entry; causes play no part.
  bool operator==(const VekErr& other) const { return entry_ == other.entry_; }

  // The catalogue entry (nullptr on success).
  const VekError* Entry() const { return entry_; }
  int GetCode() const { return entry_ ? entry_->GetCode() : VEKOK; }
  std::string_view GetMessage() const;
  // The cause's text, or nothing when there is none (success, or `WithoutCause`).
  std::optional<std::string> GetError() const;
  // The cause's text, "" when there is none.
  std::string Cause() const { return GetError().value_or(std::string()); }
  bool Equal(const VekError* other) const { return entry_ != nullptr && entry_->Equal(other); }
  // The system's error code behind the failure (empty when it was not the system's).
  const std::error_code& SystemError() const { return system_; }
  // The failure this one wraps, or nullptr.
  const VekErr* Inner() const { return inner_.get(); }

  // "Code: %v, Message: %s, Error: %v" as one line on standard output.
  void Print() const;
  std::string Text() const;  // the same line without the line break
  void PrintWithCaller(int depth, SourceLocation caller = SourceLocation::current()) const;

  // Says at the call site that the failure does not matter there (a second close, a best-effort
  // step whose failure the next step reports).
  void IgnoreError() const {}

  // Writes Text(), or "<nil>" on success (test diagnostics).
  friend std::ostream& operator<<(std::ostream& out, const VekErr& err);

 private:
  enum class CauseKind : unsigned char { kMessage, kText, kNone };
  const VekError* entry_ = nullptr;
  std::string cause_;  // with kText
  CauseKind kind_ = CauseKind::kMessage;
  std::error_code system_;
  std::shared_ptr<const VekErr> inner_;
};

// Builds a new catalogue entry at run time.
std::unique_ptr<VekError> NewVekError(std::string errString, int code);

// The "[file:line module.function]" label of a code location, as PrintWithCaller writes it.
std::string CallerLabel(const SourceLocation& loc);

// The catalogue.
extern const VekError* const VEKERRTest;
extern const VekError* const VEKERRNotFoundHome;
extern const VekError* const VEKERRInvalidParam;
extern const VekError* const VEKERRFileOpen;
extern const VekError* const VEKERRMakeDir;
extern const VekError* const VEKERRWriteFile;
extern const VekError* const VEKERRStrConv;
extern const VekError* const VEKERRDeamonize;
extern const VekError* const VEKERRCONFFileNotFound;
extern const VekError* const VEKERRCONFOpenFile;
extern const VekError* const VEKERRCONFUnmarshal;
extern const VekError* const VEKERRSVCTime;
extern const VekError* const VEKERRUTILDiskFull;
extern const VekError* const VEKERRAPPHTTP;
extern const VekError* const VEKERRNETResolveAddrError;
extern const VekError* const VEKERRNETListenError;
extern const VekError* const VEKERRNETConnectError;
extern const VekError* const VEKERRNETNotConnectError;
extern const VekError* const VEKERRNETCloseError;
extern const VekError* const VEKERRNETWriteError;
extern const VekError* const VEKERRNETReadError;
extern const VekError* const VEKERRNETAcceptError;
extern const VekError* const VEKERRNETNotFoundIF;
extern const VekError* const VEKERRNETGetAddr;
extern const VekError* const VEKERRRECORDDATAParsing;
extern const VekError* const VEKERRTTSContinue;
extern const VekError* const VEKERRTTSOK;
extern const VekError* const VEKERRTTSFail;
extern const VekError* const VEKERRTTSFailEmpty;
extern const VekError* const VEKERRTTSFailInit;
extern const VekError* const VEKERRTTSNotInit;
extern const VekError* const VEKERRSTTContinue;
extern const VekError* const VEKERRSTTBargeIn;
extern const VekError* const VEKERRSTTOK;
extern const VekError* const VEKERRSTTFail;
extern const VekError* const VEKERRSTTFailEmpty;
extern const VekError* const VEKERRSTTSendFail;
extern const VekError* const VEKERRSTTFailInit;
extern const VekError* const VEKERRSTTConnectTimeout;
extern const VekError* const VEKERRSTTNotInit;
extern const VekError* const VEKERRWEBSOCKETConnectFailError;
extern const VekError* const VEKERRWEBSOCKETNotConnectError;
extern const VekError* const VEKERRWEBSOCKETNotClose;
extern const VekError* const VEKERRWEBSOCKETReadError;
extern const VekError* const VEKERRWEBSOCKETWriteError;
extern const VekError* const VEKERRWEBSOCKETSupportedMsgType;
extern const VekError* const VEKERRSIPHeader;
extern const VekError* const VEKERRINVITERequired;
extern const VekError* const VEKERR200OKRequired;
extern const VekError* const VEKERRSDPParser;
extern const VekError* const VEKERRNotFoundSdpMedia;
extern const VekError* const VEKERRSDPAudiotagPortValue;
extern const VekError* const VEKERRRTPNo;
extern const VekError* const VEKERRCONVNotSupportedCodec;
extern const VekError* const VEKERRCONVDecodeFail;
extern const VekError* const VEKERRSESSNotFoundSession;
extern const VekError* const VEKERRSESSMaxSessionIdle;
extern const VekError* const VEKERREVTAlloc;
extern const VekError* const VEKERREVTRemove;
extern const VekError* const VEKERREVTPost;
extern const VekError* const VEKERREVTNotInit;
extern const VekError* const VEKERREVTUnkown;
extern const VekError* const VEKERRHTTPClientResponse;

}  // namespace vek
