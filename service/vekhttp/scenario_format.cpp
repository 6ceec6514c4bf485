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

// Leaves a comma behind the value, as Int does, so another member has to follow. The last member
// of an object is therefore written with Key and a bare value.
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

// The requests clients send are nearly always plain: one object of distinct known keys, each
// with a string of printable ASCII without escapes, and "data" an object. Such a body is read
// here without building the whole document (most of a request's cost); "data" alone goes to the
// JSON library. Anything else, including every body that is not valid JSON, is left to the
// general decoder, which then gives the same result the plain reading would have given.
namespace {

constexpr std::string_view kRequestKeys[] = {
    "token", "oprMngCode", "method",         "talkText", "callId",   "trunkGroup", "telNo",
    "dnis",  "mentType",   "recordFilePath", "serverId", "serverIp", "data"};
constexpr size_t kDataKey = 12;
constexpr int kPlainDataDepth = 64;  // deeper "data" is left to the general decoder

std::string* RequestField(Request& r, size_t key) {
  std::string* fields[] = {&r.Token,    &r.OprMngCode,     &r.Method,   &r.TalkText,
                           &r.CallId,   &r.TrunkGroup,     &r.TelNo,    &r.Dnis,
                           &r.MentType, &r.RecordFilePath, &r.ServerID, &r.ServerIP};
  return fields[key];
}

bool Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

class PlainReader {
 public:
  explicit PlainReader(std::string_view text) : t_(text) {}

  // A string without escapes of printable ASCII; at its opening quote.
  bool String(std::string_view& out) {
    if (!Take('"')) return false;
    size_t start = i_;
    for (; i_ < t_.size(); ++i_) {
      unsigned char c = static_cast<unsigned char>(t_[i_]);
      if (c == '"') {
        out = t_.substr(start, i_ - start);
        ++i_;
        return true;
      }
      if (c == '\\' || c < 0x20 || c >= 0x7F) return false;
    }
    return false;
  }
  // An object (at its opening brace) whose strings have no escapes, nested at most `depth` deep.
  bool Object(std::string_view& out) {
    size_t start = i_;
    if (!Take('{')) return false;
    int depth = 1;
    bool inString = false;
    for (; i_ < t_.size(); ++i_) {
      char c = t_[i_];
      if (c == '\\') return false;
      if (inString) {
        if (c == '"') inString = false;
        continue;
      }
      if (c == '"') inString = true;
      if (c == '{' || c == '[') {
        if (++depth > kPlainDataDepth) return false;
      }
      if ((c == '}' || c == ']') && --depth == 0) {
        ++i_;
        out = t_.substr(start, i_ - start);
        return true;
      }
    }
    return false;
  }
  bool Take(char c) {
    SkipSpace();
    if (i_ >= t_.size() || t_[i_] != c) return false;
    ++i_;
    return true;
  }
  bool Peek(char c) {
    SkipSpace();
    return i_ < t_.size() && t_[i_] == c;
  }
  bool AtEnd() {
    SkipSpace();
    return i_ == t_.size();
  }

 private:
  void SkipSpace() {
    while (i_ < t_.size() && Space(t_[i_])) ++i_;
  }
  std::string_view t_;
  size_t i_ = 0;
};

// Reads a plain request (see above) into `out`; false, with `out` untouched, for any other body.
bool DecodePlainRequest(std::string_view body, Request& out) {
  PlainReader in(body);
  std::optional<std::string_view> values[std::size(kRequestKeys)];
  if (!in.Take('{')) return false;
  if (!in.Take('}')) {
    do {
      std::string_view key;
      if (!in.String(key) || !in.Take(':')) return false;
      size_t k = 0;
      while (k < std::size(kRequestKeys) && kRequestKeys[k] != key) ++k;
      if (k == std::size(kRequestKeys) || values[k]) return false;  // unknown, or given twice
      std::string_view value;
      if (!(k == kDataKey ? in.Peek('{') && in.Object(value) : in.Peek('"') && in.String(value)))
        return false;
      values[k] = value;
    } while (in.Take(','));
    if (!in.Take('}')) return false;
  }
  if (!in.AtEnd()) return false;
  std::optional<Value> data;
  if (values[kDataKey]) {
    std::string why;
    data = json::Parse(*values[kDataKey], why);
    if (!data) return false;
  }
  for (size_t k = 0; k < kDataKey; ++k) {
    if (values[k]) RequestField(out, k)->assign(*values[k]);
  }
  if (data) out.Data = std::move(*data);
  return true;
}

}  // namespace

VekErr DecodeRequest(std::string_view body, Request& out) {
  if (DecodePlainRequest(body, out)) return nullptr;
  return DecodeRequestGeneral(body, out);
}

VekErr DecodeRequestGeneral(std::string_view body, Request& out) {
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
  // Only the fact of a problem is passed on; its text is dropped, and fields decoded before the
  // check keep their new values.
  return !d.Error();
}

std::string EncodeResponse(const Response& r) {
  std::string out;
  out.reserve(512);  // an answer's usual size: one allocation, not one per doubling
  out += '{';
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
