/*
 * Builds error values from catalogue entries and renders them as text. A VekError is an entry, a
 * message with its code; a VekErr points at one and adds the cause, and without an entry it means
 * no error. Wrap folds an inner error into the cause of an outer one, and Text puts code, message
 * and cause on the line that Print and the stream operator use. PrintWithCaller goes its own way:
 * it omits the cause and starts with a source location. The catalogue entries live as long as the
 * process, so pointers to them stay valid.
 */
#include "vekerror/vekerror.h"

#include <cstdio>
#include <ostream>

namespace vek {

// For messages made at run time. The text is held on the heap by owned_, and message_ is set from
// it in the body, after owned_ has taken the string over. Catalogue entries pass literals instead
// and need no such copy.
VekError::VekError(std::string message, int code)
    : owned_(std::make_unique<const std::string>(std::move(message))), code_(code) {
  message_ = *owned_;
}

// Makes GetError return nothing, so the text ends in "Error: <nil>". For VEKERRTest that is "Code:
// 0, Message: This Is Error Test, Error: <nil>".
VekErr VekErr::WithoutCause(const VekError* entry) {
  VekErr err(entry);
  err.kind_ = CauseKind::kNone;
  return err;
}

// The cause of the new error is the complete text line of the inner one, so nested wraps read from
// the outside in. The inner system error is carried over as well.
VekErr VekErr::Wrap(const VekError* entry, VekErr inner) {
  VekErr err(entry, inner.Text(), inner.SystemError());
  // Must stay after the line above, which still reads `inner`; here it is moved away. The shared
  // pointer to a const value lets copies of the outer error share one inner error.
  err.inner_ = std::make_shared<const VekErr>(std::move(inner));
  return err;
}

std::string_view VekErr::GetMessage() const {
  return entry_ ? entry_->GetMessage() : std::string_view();
}

// Without a stated cause the entry's own message serves as the cause (kMessage). kText gives the
// stored text, and kNone, like an empty error, gives no value.
std::optional<std::string> VekErr::GetError() const {
  if (entry_ == nullptr) return std::nullopt;
  switch (kind_) {
    case CauseKind::kMessage:
      return std::string(entry_->GetMessage());
    case CauseKind::kText:
      return cause_;
    case CauseKind::kNone:
      break;
  }
  return std::nullopt;
}

// An empty error still yields a full line here, with an empty message and "<nil>" as the cause.
// The stream operator tests for that case first and writes just "<nil>".
std::string VekErr::Text() const {
  std::string text = "Code: " + std::to_string(GetCode()) + ", Message: ";
  text += GetMessage();
  text += ", Error: ";
  text += GetError().value_or("<nil>");
  return text;
}

void VekErr::Print() const {
  std::string line = Text() + "\n";
  // The line, including its newline, goes out in a single write, so that output of other threads
  // is not mixed into it. The flush makes it appear at once even when stdout is a pipe or a file.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::ostream& operator<<(std::ostream& out, const VekErr& err) {
  return err ? out << err.Text() : out << "<nil>";
}

void VekErr::PrintWithCaller(int depth, SourceLocation caller) const {
  // An empty error prints nothing.
  if (entry_ != nullptr) entry_->PrintWithCaller(depth, caller);
}

namespace {

// "src/app.cpp" gives "app.cpp"; a path without a slash is returned whole. The result points into
// `path` and is valid only as long as that is.
std::string_view BaseName(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// "vek::VekExec::Execute() const" -> "Execute"; "int main()" -> "main".
std::string_view ShortFunctionName(std::string_view full) {
  // The parameter list goes first, since it may itself contain "::" or blanks. The blank is cut
  // last, for functions without a qualifier of their own: "std::string name()" becomes
  // "std::string name", then "string name", then "name".
  auto paren = full.find('(');
  if (paren != std::string_view::npos) full = full.substr(0, paren);
  auto colon = full.rfind("::");
  if (colon != std::string_view::npos) full = full.substr(colon + 2);
  auto blank = full.rfind(' ');
  if (blank != std::string_view::npos) full = full.substr(blank + 1);
  return full;
}

}  // namespace

std::string CallerLabel(const SourceLocation& loc) {
  std::string_view file = BaseName(loc.file_name());
  // The module is the file name up to its first dot. Without a dot find gives npos, and the whole
  // name is taken.
  std::string_view module = file.substr(0, file.find('.'));
  std::string label = "[";
  label += file;
  label += ":" + std::to_string(loc.line()) + " ";
  label += module;
  label += ".";
  label += ShortFunctionName(loc.function_name());
  label += "]";
  return label;
}

// Only two depths print: 0 labels the line with this function itself, 1 with the location handed
// in as `caller`. Any other depth returns without output.
void VekError::PrintWithCaller(int depth, SourceLocation caller) const {
  SourceLocation loc;
  if (depth == 0) {
    loc = SourceLocation::current();
  } else if (depth == 1) {
    loc = caller;
  } else {
    return;
  }
  std::string line = CallerLabel(loc) + " Code: " + std::to_string(code_) + ", Message: ";
  line += message_;
  line += "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// The caller owns the result. A VekErr made from it refers to it by pointer, so the object has to
// outlive that error, which catalogue entries do by themselves.
std::unique_ptr<VekError> NewVekError(std::string errString, int code) {
  return std::make_unique<VekError>(std::move(errString), code);
}

// Defines the entry's object, hidden in this source file, and the constant pointer through which
// it is used. constinit makes the compiler reject an entry that would need code at start-up, so
// the objects are ready before any dynamic initialization. A const pointer at namespace scope has
// internal linkage unless an extern declaration precedes it.
#define VEK_CATALOGUE_ENTRY(name, message, code) \
  namespace {                                    \
  constinit VekError name##Value{message, code}; \
  }                                              \
  const VekError* const name = &name##Value;

// The pointer identifies an entry, the code does not: VEKERRSIPHeader, VEKERRINVITERequired and
// VEKERR200OKRequired share VEK_ERROR_SIP_PARSER. Nor does every entry mean a failure: VEKERRTTSOK
// and VEKERRSTTContinue report a state, yet a VekErr holding one counts as set. The code of this
// first entry is 0, so a zero code does not show that there is no error.
VEK_CATALOGUE_ENTRY(VEKERRTest, "This Is Error Test", 0)
VEK_CATALOGUE_ENTRY(VEKERRNotFoundHome, "Not found HOME Directory", VEK_ERROR_NOTFOUND_HOME)
VEK_CATALOGUE_ENTRY(VEKERRInvalidParam, "Invalid Parameter", VEK_ERROR_INVALID_PARAM)
VEK_CATALOGUE_ENTRY(VEKERRFileOpen, "File Open Error", VEK_ERROR_FILE_OPEN)
VEK_CATALOGUE_ENTRY(VEKERRMakeDir, "Make Dir Error", VEK_ERROR_MAKE_DIR)
VEK_CATALOGUE_ENTRY(VEKERRWriteFile, "File Write Error", VEK_ERROR_WRITE_TILE)
VEK_CATALOGUE_ENTRY(VEKERRStrConv, "Atoi Error", VEK_ERROR_STRING_CONV)
VEK_CATALOGUE_ENTRY(VEKERRDeamonize, "Process Deamonize Error", VEK_ERROR_DAEMONIZE)
VEK_CATALOGUE_ENTRY(VEKERRCONFFileNotFound, "vekconfig: Not Found The Config File ",
                    VEK_ERROR_CONFIG_FILE_NOTFOUND)
VEK_CATALOGUE_ENTRY(VEKERRCONFOpenFile, "vekconfig: Configuration File Open Error",
                    VEK_ERROR_CONFIG_OPEN_FILE)
VEK_CATALOGUE_ENTRY(VEKERRCONFUnmarshal, "vekconfig: Config File Unmarshal Error",
                    VEK_ERROR_CONFIG_UNMARSHAL)
VEK_CATALOGUE_ENTRY(VEKERRSVCTime, "vekservice: Wrong time", VEK_ERROR_SVC_WRONG_TIME)
VEK_CATALOGUE_ENTRY(VEKERRUTILDiskFull, "vekutil: Disk Full", VEK_ERROR_UTIL_DISK_FULL)
VEK_CATALOGUE_ENTRY(VEKERRAPPHTTP, "vekapp: HTTP Listen", VEK_ERROR_APP_HTTP)
VEK_CATALOGUE_ENTRY(VEKERRNETResolveAddrError, "veknet: Resolve Address Error",
                    VEK_ERROR_NET_RESOLVEADDR)
VEK_CATALOGUE_ENTRY(VEKERRNETListenError, "veknet: Listen Error", VEK_ERROR_NET_LISTEN)
VEK_CATALOGUE_ENTRY(VEKERRNETConnectError, "veknet: Connect Error", VEK_ERROR_NET_CONNECT)
VEK_CATALOGUE_ENTRY(VEKERRNETNotConnectError, "veknet: Connection is not completed yet",
                    VEK_ERROR_NET_NOT_CONNECTED)
VEK_CATALOGUE_ENTRY(VEKERRNETCloseError, "veknet: Close Error", VEK_ERROR_NET_CLOSE)
VEK_CATALOGUE_ENTRY(VEKERRNETWriteError, "veknet: Write Error", VEK_ERROR_NET_WRITE)
VEK_CATALOGUE_ENTRY(VEKERRNETReadError, "veknet: Read Error", VEK_ERROR_NET_READ)
VEK_CATALOGUE_ENTRY(VEKERRNETAcceptError, "veknet: Accept Error", VEK_ERROR_NET_ACCEPT)
VEK_CATALOGUE_ENTRY(VEKERRNETNotFoundIF, "veknet: Not Found Interface", VEK_ERROR_NET_NOT_FOUND_IF)
VEK_CATALOGUE_ENTRY(VEKERRNETGetAddr, "veknet: Could Not Get Address", VEK_ERROR_NET_GET_ADDR)
VEK_CATALOGUE_ENTRY(VEKERRRECORDDATAParsing, "recorddata: Parsing Error",
                    VEK_ERROR_RECORDDATA_CALLSIGNAL_PARSING)
VEK_CATALOGUE_ENTRY(VEKERRTTSContinue, "tts: Processing Synthesis", VEK_ERROR_TTS_CONTINUE)
VEK_CATALOGUE_ENTRY(VEKERRTTSOK, "tts: Synthesis Completed", VEK_ERROR_TTS_OK)
VEK_CATALOGUE_ENTRY(VEKERRTTSFail, "tts: Synthesis Failed", VEK_ERROR_TTS_FAIL)
VEK_CATALOGUE_ENTRY(VEKERRTTSFailEmpty, "tts: Synthesis Failed. No Voice", VEK_ERROR_TTS_FAIL_EMPTY)
VEK_CATALOGUE_ENTRY(VEKERRTTSFailInit, "tts: Initialized Error", VEK_ERROR_TTS_FAIL_INITIALIZE)
VEK_CATALOGUE_ENTRY(VEKERRTTSNotInit, "tts: Not Initialized ", VEK_ERROR_TTS_NOT_INITIALIZE)
VEK_CATALOGUE_ENTRY(VEKERRSTTContinue, "stt: Processing Recognition", VEK_ERROR_STT_CONTINUE)
VEK_CATALOGUE_ENTRY(VEKERRSTTBargeIn, "stt: Barge-In Occurred", VEK_ERROR_STT_BARGEIN)
VEK_CATALOGUE_ENTRY(VEKERRSTTOK, "stt: Recognition Completed", VEK_ERROR_STT_OK)
VEK_CATALOGUE_ENTRY(VEKERRSTTFail, "stt: Recoognition Failed", VEK_ERROR_STT_FAIL)
VEK_CATALOGUE_ENTRY(VEKERRSTTFailEmpty, "stt: Recoognition Failed. No Voice",
                    VEK_ERROR_STT_FAIL_EMPTY)
VEK_CATALOGUE_ENTRY(VEKERRSTTSendFail, "stt: Initialized Error", VEK_ERROR_STT_SEND_FAIL)
VEK_CATALOGUE_ENTRY(VEKERRSTTFailInit, "stt: Initialized Error", VEK_ERROR_STT_FAIL_INITIALIZE)
VEK_CATALOGUE_ENTRY(VEKERRSTTConnectTimeout, "stt: Initialized Error",
                    VEK_ERROR_STT_CONNECT_TIMEOUT)
VEK_CATALOGUE_ENTRY(VEKERRSTTNotInit, "stt: Not Initialized ", VEK_ERROR_STT_NOT_INITIALIZE)
VEK_CATALOGUE_ENTRY(VEKERRWEBSOCKETConnectFailError, "vekws: Failed to Connect to host",
                    VEK_ERROR_WEBSOCKET_CONNECT_FAIL)
VEK_CATALOGUE_ENTRY(VEKERRWEBSOCKETNotConnectError, "vekws: Not Connected Yet",
                    VEK_ERROR_WEBSOCKET_NOT_CONNECT)
VEK_CATALOGUE_ENTRY(VEKERRWEBSOCKETNotClose, "vekws: Could Not Close", VEK_ERROR_WEBSOCKET_CLOSE)
VEK_CATALOGUE_ENTRY(VEKERRWEBSOCKETReadError, "vekws: Failed to Read", VEK_ERROR_WEBSOCKET_READ)
VEK_CATALOGUE_ENTRY(VEKERRWEBSOCKETWriteError, "vekws: Failed to Write", VEK_ERROR_WEBSOCKET_WRITE)
VEK_CATALOGUE_ENTRY(VEKERRWEBSOCKETSupportedMsgType, "vekws: Failed to Write",
                    VEK_ERROR_WEBSOCKET_NOT_SUPPORTED_MSG_TYPE)
VEK_CATALOGUE_ENTRY(VEKERRSIPHeader, "veksip: Header format Error", VEK_ERROR_SIP_PARSER)
VEK_CATALOGUE_ENTRY(VEKERRINVITERequired, "veksip: INVITE Method required SDP",
                    VEK_ERROR_SIP_PARSER)
VEK_CATALOGUE_ENTRY(VEKERR200OKRequired, "veksip: 200 OK Method required SDP", VEK_ERROR_SIP_PARSER)
VEK_CATALOGUE_ENTRY(VEKERRSDPParser, "veksdp: Data parser Error", VEK_ERROR_SDP_PARSER)
VEK_CATALOGUE_ENTRY(VEKERRNotFoundSdpMedia, "veksdp: Not Found SDP Media audio tag",
                    VEK_ERROR_SDP_PARSER)
VEK_CATALOGUE_ENTRY(VEKERRSDPAudiotagPortValue, "veksdp: SDP Media audio tag port is not numeric",
                    VEK_ERROR_SDP_PARSER)
VEK_CATALOGUE_ENTRY(VEKERRRTPNo, "vekrtp: This packet may be not RTP", VEK_ERROR_RTP_NO)
VEK_CATALOGUE_ENTRY(VEKERRCONVNotSupportedCodec, "vekmediaconv: Not Supported codec",
                    VEK_ERROR_CONV_NOT_SUPPORTED_CODEC)
VEK_CATALOGUE_ENTRY(VEKERRCONVDecodeFail, "vekmediaconv: Decoding Fail", VEK_ERROR_CONV_DECODE)
VEK_CATALOGUE_ENTRY(VEKERRSESSNotFoundSession, "veksessionmanager: Not Found Session",
                    VEK_ERROR_SESS_NOT_FOUND_SESSION)
VEK_CATALOGUE_ENTRY(VEKERRSESSMaxSessionIdle, "veksessionmanager: Exceeded Session Max Idling Time",
                    VEK_ERROR_SESS_SESSION_MAX_IDLE)
VEK_CATALOGUE_ENTRY(VEKERREVTAlloc, "vekevent: Event Allocation Error", VEK_ERROR_EVT_ALLOC)
VEK_CATALOGUE_ENTRY(VEKERREVTRemove, "vekevent: Event Remove Error", VEK_ERROR_EVT_REMOVE)
VEK_CATALOGUE_ENTRY(VEKERREVTPost, "vekevent: Event Post Error", VEK_ERROR_EVT_POST)
VEK_CATALOGUE_ENTRY(VEKERREVTNotInit, "vekevent: Event System Not Initialized",
                    VEK_ERROR_EVT_NOT_INITIALIZE)
VEK_CATALOGUE_ENTRY(VEKERREVTUnkown, "vekevent: Unkown Error", VEK_ERROR_EVT_UNKNOWN)
VEK_CATALOGUE_ENTRY(VEKERRHTTPClientResponse, "vekhttpclient: No Response",
                    VEK_ERROR_HTTP_CLIENT_RESPONSE)

}  // namespace vek
