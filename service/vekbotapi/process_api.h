// The JSON records of the bot platform's process API: the request body the service sends, the
// answer it decodes, and the service-information answer.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vekerror/vekerror.h"

namespace vek {

// The request body. Written as one JSON object with the nine keys in this order, every value a
// string (empty texts as ""), no line break after it.
struct ProcessBody {
  std::string Token;           // "token": the conversation token from the bot's first answer
  std::string OprMngCode;      // "oprMngCode": operator code ("VEK_RCP")
  std::string Method;          // "method": "INIT", then the last answer's action
  std::string TalkText;        // "talkText": recognised text or collected digits
  std::string CallID;          // "callId"
  std::string DNIS;            // "dnis": the agent station of the call
  std::string TelNO;           // "telNo": the caller's number
  std::string MentType;        // "mentType": always "VOICE"
  std::string RecordFilePath;  // "recordFilePath"
};

std::string MarshalProcessBody(const ProcessBody& body);

// The "data" block of an answer.
struct DataJSON {
  std::string BargeIn;       // "bargeIn": "Y" lets the caller interrupt the announcement
  std::string RecodingFile;  // "recodingFile"
  int64_t STTMaxTime = 0;    // "sttMaxTime": seconds of speech that end an utterance (LISTEN)
  int64_t MaxDigit = 0;      // "maxDigit": DTMF digits that complete the input
  int64_t MinDigit = 0;      // "minDigit"
  int64_t DigitTerm = 0;     // "digitTerm"
  std::string TelNo;         // "telNo": transfer target, number field of gateway commands
  std::string UUI;           // "uui"
  // "maxNoInputTime": seconds without speech after listening began that end the turn (LISTEN)
  int64_t MaxNoInputTime = 0;
};

// The answer of a process request.
struct ProcessResp {
  int64_t ResultCode = 0;     // "resultCode"
  std::string Token;          // "token"
  std::string Action;         // "action": "STT", "DTMF", "TRANSFER" or "END"
  std::string AnnounceMents;  // "announceMents": the text to speak
  DataJSON Data;              // "data"
};

struct ServiceInfoJSON {
  std::string OprMngCode;  // "oprMngCode"
  int64_t Dtmf = 0;        // "dtmf"
};

struct ServiceInfoResp {
  std::string ServiceInfoMent;               // "serviceInfoMent"
  std::vector<ServiceInfoJSON> ServiceInfo;  // "serviceInfo"
};

// Which of the bot platform's APIs a request asks, and so how its answer is read. The request
// knows what it asked for; its address says nothing reliable (the paths may be empty or one may
// begin with the other).
enum class BotApi {
  kNone,         // a plain request: its answer is not a dialogue answer
  kServiceInfo,  // the service-information API: the answer is a ServiceInfoResp
  kProcess,      // the process API: the answer is a ProcessResp
};

// Decode an answer body into `out`. Keys match exactly first, otherwise without regard to letter
// case ("DATA" fills Data); unknown keys are ignored; missing keys and null leave fields as they
// were. Returns nullptr on success, else VEKERRHTTPClientResponse (a broken answer) with the
// reason: a syntax error (nothing is filled) or the first value of the wrong JSON type (every
// other field is still filled).
VekErr UnmarshalProcessResp(std::string_view body, ProcessResp& out);
VekErr UnmarshalServiceInfoResp(std::string_view body, ServiceInfoResp& out);

// Readable text forms with field names, "{ResultCode:200 Token:abc ...}".
std::string ToString(const DataJSON& v);
std::string ToString(const ProcessResp& v);
std::string ToString(const ServiceInfoResp& v);
std::string ToString(const ProcessBody& v);

}  // namespace vek

namespace vek {
// fmt support for the records above: "{}" prints their ToString form.
template <typename T>
struct ToStringFormatter : fmt::formatter<std::string_view> {
  auto format(const T& v, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(ToString(v), ctx);
  }
};
}  // namespace vek

template <>
struct fmt::formatter<vek::DataJSON> : vek::ToStringFormatter<vek::DataJSON> {};
template <>
struct fmt::formatter<vek::ProcessResp> : vek::ToStringFormatter<vek::ProcessResp> {};
template <>
struct fmt::formatter<vek::ServiceInfoResp> : vek::ToStringFormatter<vek::ServiceInfoResp> {};
template <>
struct fmt::formatter<vek::ProcessBody> : vek::ToStringFormatter<vek::ProcessBody> {};
