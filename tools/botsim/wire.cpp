/*
 * Converts between JSON text and the process API's structs: DecodeProcessBody fills a request,
 * while MarshalProcessResp and ErrorBody build replies. Both writers append to one string through
 * Key, Text and Int, which handle commas and colons but leave the braces to the caller.
 */
#include "wire.h"

#include "vekbotapi/json_codec.h"

namespace botsim {

namespace {

using vek::json::Decoder;
using vek::json::Value;

// `first` must be true for the first member after each "{" and false for the others; otherwise a
// comma is misplaced and the JSON is invalid.
void Key(std::string& out, std::string_view key, bool first) {
  if (!first) out += ',';
  vek::json::AppendString(out, key);
  out += ':';
}

void Text(std::string& out, std::string_view key, std::string_view value, bool first = false) {
  Key(out, key, first);
  vek::json::AppendString(out, value);
}

void Int(std::string& out, std::string_view key, int64_t value, bool first = false) {
  Key(out, key, first);
  out += std::to_string(value);
}

}  // namespace

// A returned string is the reason for refusing the body. If the text doesn't parse or isn't an
// object, `out` has not been touched.
std::optional<std::string> DecodeProcessBody(std::string_view body, vek::ProcessBody& out) {
  std::string why;
  auto v = vek::json::Parse(body, why);
  if (!v) return why;
  // DecodeObject lets null pass as "nothing to fill"; a request must be an object.
  if (!v->is_object()) {
    return "request body is " +
           (v->is_null() ? std::string("null") : "a JSON " + vek::json::KindOf(*v)) +
           ", not an object";
  }
  Decoder d("ProcessBody");
  // Builds a handler for one field. The inner lambda refers to the field in `out`, not to a local,
  // so it still works after `str` has returned.
  auto str = [](std::string& field) {
    return [&field](const Value& x, Decoder& e) { vek::json::DecodeString(x, e, field); };
  };
  vek::json::DecodeObject(*v, d, "ProcessBody",
                          {
                              {"token", str(out.Token)},
                              {"oprMngCode", str(out.OprMngCode)},
                              {"method", str(out.Method)},
                              {"talkText", str(out.TalkText)},
                              {"callId", str(out.CallID)},
                              {"dnis", str(out.DNIS)},
                              {"telNo", str(out.TelNO)},
                              {"mentType", str(out.MentType)},
                              {"recordFilePath", str(out.RecordFilePath)},
                          });
  return d.Error();
}

std::string MarshalProcessResp(const vek::ProcessResp& r) {
  std::string out;
  // Only saves reallocations; a longer answer still fits, as the string grows.
  out.reserve(200 + r.AnnounceMents.size());
  out += '{';
  Int(out, "resultCode", r.ResultCode, true);
  Text(out, "token", r.Token);
  Text(out, "action", r.Action);
  Text(out, "announceMents", r.AnnounceMents);
  Key(out, "data", false);
  out += '{';
  Text(out, "bargeIn", r.Data.BargeIn, true);
  Text(out, "recodingFile", r.Data.RecodingFile);
  Int(out, "sttMaxTime", r.Data.STTMaxTime);
  // Left out at 0, unlike the other numbers, which are written even when they are 0.
  if (r.Data.MaxNoInputTime != 0) Int(out, "maxNoInputTime", r.Data.MaxNoInputTime);
  Int(out, "maxDigit", r.Data.MaxDigit);
  Int(out, "minDigit", r.Data.MinDigit);
  Int(out, "digitTerm", r.Data.DigitTerm);
  Text(out, "telNo", r.Data.TelNo);
  Text(out, "uui", r.Data.UUI);
  // Closes "data" and then the whole answer.
  out += "}}";
  return out;
}

// Code 400 with the message "bad" gives {"resultCode":400,"message":"bad"}.
std::string ErrorBody(int code, std::string_view message) {
  std::string out = "{";
  Int(out, "resultCode", code, true);
  Text(out, "message", message);
  out += '}';
  return out;
}

}  // namespace botsim
