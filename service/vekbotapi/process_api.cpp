/*
 * Converts the bot process API's messages between structs and JSON, and prints them as one-line
 * text. Requests are written member by member in a fixed order. Answers are parsed, then decoded
 * through tables of field rules whose lambdas write straight into the caller's struct, with nested
 * records sharing the same Decoder. Syntax and type errors both leave through BrokenAnswer as
 * VEKERRHTTPClientResponse.
 */
#include "vekbotapi/process_api.h"

#include "vekbotapi/json_codec.h"

namespace vek {

namespace {

using json::Decoder;
using json::Value;

// The comma goes before the member, so the caller passes `first` for the opening one and no
// trailing comma has to be removed.
void AppendMember(std::string& out, std::string_view key, std::string_view value, bool first) {
  if (!first) out += ',';
  json::AppendString(out, key);
  out += ':';
  json::AppendString(out, value);
}

void DecodeData(const Value& v, Decoder& d, DataJSON& out) {
  // The lambdas hold `out` by reference; that works because DecodeObject calls them before it
  // returns and does not keep the rules.
  json::DecodeObject(
      v, d, "DataJSON",
      {
          {"bargeIn", [&](const Value& x, Decoder& e) { json::DecodeString(x, e, out.BargeIn); }},
          {"recodingFile",
           [&](const Value& x, Decoder& e) { json::DecodeString(x, e, out.RecodingFile); }},
          {"sttMaxTime",
           [&](const Value& x, Decoder& e) { json::DecodeInt(x, e, out.STTMaxTime); }},
          {"maxNoInputTime",
           [&](const Value& x, Decoder& e) { json::DecodeInt(x, e, out.MaxNoInputTime); }},
          {"maxDigit", [&](const Value& x, Decoder& e) { json::DecodeInt(x, e, out.MaxDigit); }},
          {"minDigit", [&](const Value& x, Decoder& e) { json::DecodeInt(x, e, out.MinDigit); }},
          {"digitTerm", [&](const Value& x, Decoder& e) { json::DecodeInt(x, e, out.DigitTerm); }},
          {"telNo", [&](const Value& x, Decoder& e) { json::DecodeString(x, e, out.TelNo); }},
          {"uui", [&](const Value& x, Decoder& e) { json::DecodeString(x, e, out.UUI); }},
      });
}

void DecodeServiceInfo(const Value& v, Decoder& d, ServiceInfoJSON& out) {
  json::DecodeObject(
      v, d, "ServiceInfoJSON",
      {
          {"oprMngCode",
           [&](const Value& x, Decoder& e) { json::DecodeString(x, e, out.OprMngCode); }},
          {"dtmf", [&](const Value& x, Decoder& e) { json::DecodeInt(x, e, out.Dtmf); }},
      });
}

void DecodeServiceInfoList(const Value& v, Decoder& d, std::vector<ServiceInfoJSON>& out) {
  if (v.is_null()) {
    out.clear();  // null empties a list
    return;
  }
  if (!v.is_array()) return d.TypeError(v, "[]ServiceInfoJSON");
  // Replaces whatever the list held and gives every element its defaults first. A null or wrongly
  // typed element therefore stays in place as a default entry: [{"dtmf":1}, 5] yields two entries
  // and one type error.
  out.assign(v.size(), ServiceInfoJSON{});
  // The index is not part of the path: a bad "dtmf" in any element is reported as
  // ServiceInfoResp.serviceInfo.dtmf.
  for (size_t i = 0; i < v.size(); ++i) DecodeServiceInfo(v[i], d, out[i]);
}

}  // namespace

std::string MarshalProcessBody(const ProcessBody& b) {
  std::string out;
  // Only a starting capacity; escaping or long values can exceed it and the string then grows.
  out.reserve(160 + b.TalkText.size() + b.Token.size() + b.CallID.size());
  out += '{';
  // Empty fields are written as "" rather than left out, so the body has the same nine keys every
  // time.
  AppendMember(out, "token", b.Token, true);
  AppendMember(out, "oprMngCode", b.OprMngCode, false);
  AppendMember(out, "method", b.Method, false);
  AppendMember(out, "talkText", b.TalkText, false);
  AppendMember(out, "callId", b.CallID, false);
  AppendMember(out, "dnis", b.DNIS, false);
  AppendMember(out, "telNo", b.TelNO, false);
  AppendMember(out, "mentType", b.MentType, false);
  AppendMember(out, "recordFilePath", b.RecordFilePath, false);
  out += '}';
  return out;
}

namespace {

VekErr BrokenAnswer(std::optional<std::string> why) {
  // No text means success. A plain string passed in becomes a filled optional, so a failed parse
  // gives an error even if its message were empty.
  if (!why) return nullptr;
  return VekErr(VEKERRHTTPClientResponse, std::move(*why));
}

}  // namespace

// Fills `out` in place: members that are absent or null keep what the caller had there, so a
// reused struct can carry old values over.
VekErr UnmarshalProcessResp(std::string_view body, ProcessResp& out) {
  std::string why;
  auto v = json::Parse(body, why);
  // On a syntax error nothing has been decoded yet and `out` is untouched.
  if (!v) return BrokenAnswer(std::move(why));
  Decoder d("ProcessResp");
  json::DecodeObject(
      *v, d, "ProcessResp",
      {
          {"resultCode",
           [&](const Value& x, Decoder& e) { json::DecodeInt(x, e, out.ResultCode); }},
          {"token", [&](const Value& x, Decoder& e) { json::DecodeString(x, e, out.Token); }},
          {"action", [&](const Value& x, Decoder& e) { json::DecodeString(x, e, out.Action); }},
          {"announceMents",
           [&](const Value& x, Decoder& e) { json::DecodeString(x, e, out.AnnounceMents); }},
          {"data", [&](const Value& x, Decoder& e) { DecodeData(x, e, out.Data); }},
      });
  // With a type error the other fields are already filled, so `out` may be partly updated although
  // an error is returned. A body of just null is no error and changes nothing.
  return BrokenAnswer(d.Error());
}

VekErr UnmarshalServiceInfoResp(std::string_view body, ServiceInfoResp& out) {
  std::string why;
  auto v = json::Parse(body, why);
  if (!v) return BrokenAnswer(std::move(why));
  Decoder d("ServiceInfoResp");
  json::DecodeObject(
      *v, d, "ServiceInfoResp",
      {
          {"serviceInfoMent",
           [&](const Value& x, Decoder& e) { json::DecodeString(x, e, out.ServiceInfoMent); }},
          {"serviceInfo",
           [&](const Value& x, Decoder& e) { DecodeServiceInfoList(x, e, out.ServiceInfo); }},
      });
  // As for the process answer, one wrong member does not stop the rest: with a number as
  // "serviceInfoMent" the list is still filled and the error names that field.
  return BrokenAnswer(d.Error());
}

std::string ToString(const DataJSON& v) {
  // Doubled braces print as single ones. Values go in without quotes or escaping, so the text is
  // for reading and cannot be parsed back.
  return fmt::format(
      "{{BargeIn:{} RecodingFile:{} STTMaxTime:{} MaxDigit:{} MinDigit:{} DigitTerm:{} TelNo:{} "
      "UUI:{}}}",
      v.BargeIn, v.RecodingFile, v.STTMaxTime, v.MaxDigit, v.MinDigit, v.DigitTerm, v.TelNo, v.UUI);
}

std::string ToString(const ProcessResp& v) {
  return fmt::format("{{ResultCode:{} Token:{} Action:{} AnnounceMents:{} Data:{}}}", v.ResultCode,
                     v.Token, v.Action, v.AnnounceMents, ToString(v.Data));
}

std::string ToString(const ServiceInfoResp& v) {
  std::string list;
  for (const auto& e : v.ServiceInfo) {
    // An entry's text is never empty, so an empty `list` marks the first one. Two entries print as
    // [{OprMngCode:A Dtmf:1} {OprMngCode:B Dtmf:2}], none as [].
    if (!list.empty()) list += ' ';
    list += fmt::format("{{OprMngCode:{} Dtmf:{}}}", e.OprMngCode, e.Dtmf);
  }
  return fmt::format("{{ServiceInfoMent:{} ServiceInfo:[{}]}}", v.ServiceInfoMent, list);
}

std::string ToString(const ProcessBody& v) {
  return fmt::format(
      "{{Token:{} OprMngCode:{} Method:{} TalkText:{} CallID:{} DNIS:{} TelNO:{} MentType:{} "
      "RecordFilePath:{}}}",
      v.Token, v.OprMngCode, v.Method, v.TalkText, v.CallID, v.DNIS, v.TelNO, v.MentType,
      v.RecordFilePath);
}

}  // namespace vek
