#include "vekhttp/scenario_format.h"

#include <fmt/format.h>

namespace vek::scenario {

namespace {

using json::Decoder;
using json::Value;

void Key(std::string& out, std::string_view key) {
  json::AppendString(out, key);
  out += ':';
}

void Str(std::string& out, std::string_view key, std::string_view value) {
  Key(out, key);
  json::AppendString(out, value);
  out += ',';
}

void Int(std::string& out, std::string_view key, int64_t value) {
  Key(out, key);
  out += std::to_string(value);
  out += ',';
}

}  // namespace

VekErr DecodeRequest(std::string_view body, Request& out) {
  std::string why;
  auto v = json::Parse(body, why);
  if (!v) return VekErr(VEKERRInvalidParam, std::move(why));
  auto text = [](std::string& field) {
    return [p = &field](const Value& x, Decoder& e) { json::DecodeString(x, e, *p); };
  };
  Decoder d("Request");
  json::DecodeObject(*v, d, "Request",
                     {
                         {"token", text(out.Token)},
                         {"oprMngCode", text(out.OprMngCode)},
                         {"method", text(out.Method)},
                         {"talkText", text(out.TalkText)},
                         {"callId", text(out.CallId)},
                         {"trunkGroup", text(out.TrunkGroup)},
                         {"telNo", text(out.TelNo)},
                         {"dnis", text(out.Dnis)},
                         {"mentType", text(out.MentType)},
                         {"recordFilePath", text(out.RecordFilePath)},
                         {"serverId", text(out.ServerID)},
                         {"serverIp", text(out.ServerIP)},
                         {"data", [&](const Value& x, Decoder&) { out.Data = x; }},
                     });
  if (auto problem = d.Error()) return VekErr(VEKERRInvalidParam, std::move(*problem));
  return nullptr;
}

bool DecodeTransLateInfo(const Value& data, TransLateInfo& out) {
  Decoder d("TransLateInfo");
  json::DecodeObject(
      data, d, "TransLateInfo",
      {
          {"use", [&](const Value& x, Decoder& e) { json::DecodeBool(x, e, out.Use); }},
          {"token", [&](const Value& x, Decoder& e) { json::DecodeString(x, e, out.Token); }},
          {"text", [&](const Value& x, Decoder& e) { json::DecodeString(x, e, out.Text); }},
          {"lang", [&](const Value& x, Decoder& e) { json::DecodeString(x, e, out.Lang); }},
      });
  return !d.Error();
}

std::string EncodeResponse(const Response& r) {
  std::string out = "{";
  Int(out, "resultCode", r.ResultCode);
  Str(out, "token", r.Token);
  Str(out, "action", r.Action);
  Str(out, "announceMents", r.AnounceMents);
  Str(out, "announceFilePath", r.AnnounceFilePath);
  Key(out, "DATA");
  const ResData& d = r.Data;
  out += '{';
  Str(out, "bargeIn", d.BargeIn);
  Str(out, "recodingFile", d.RecodingFile);
  Int(out, "sttMaxTime", d.SttMaxTime);
  Int(out, "maxDigit", d.MaxDigit);
  Int(out, "minDigit", d.MinDigit);
  Int(out, "digitTerm", d.DigitTerm);
  Str(out, "telNo", d.TelNo);
  Str(out, "voiceName", d.VoiceName);
  Str(out, "speed", d.Speed);
  Str(out, "volume", d.Volume);
  Str(out, "pitch", d.Pitch);
  Key(out, "endCharacter");
  if (d.EndCharacter.empty()) {
    out += "null";
  } else {
    out += '[';
    for (size_t i = 0; i < d.EndCharacter.size(); ++i) {
      if (i) out += ',';
      json::AppendString(out, d.EndCharacter[i]);
    }
    out += ']';
  }
  out += ',';
  Int(out, "maxNoInputTime", d.MaxWaitTime);
  Key(out, "uui");
  out += d.UUI;
  out += "}}";
  return out;
}

}  // namespace vek::scenario
