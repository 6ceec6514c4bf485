// The process API as the built-in scenario bot reads and writes it: the request it decodes, the
// relay information inside "data", and the answer it writes (keys in a fixed order).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vekbotapi/json_codec.h"
#include "vekerror/vekerror.h"

namespace vek::scenario {

struct Request {
  std::string Token;                // "token"
  std::string OprMngCode;           // "oprMngCode"
  std::string Method;               // "method"
  std::string TalkText;             // "talkText"
  std::string CallId;               // "callId"
  std::string TrunkGroup;           // "trunkGroup"
  std::string TelNo;                // "telNo"
  std::string Dnis;                 // "dnis"
  std::string MentType;             // "mentType"
  std::string RecordFilePath;       // "recordFilePath"
  std::string ServerID;             // "serverId"
  std::string ServerIP;             // "serverIp"
  std::optional<json::Value> Data;  // "data", any JSON value; nothing when the key is absent
};

// "data" of a relay client: `Use` turns the relay on, `Token` names the other conversation.
struct TransLateInfo {
  bool Use = false;   // "use"
  std::string Token;  // "token"
  std::string Text;   // "text"
  std::string Lang;   // "lang"
};

struct ResData {
  std::string BargeIn;
  std::string RecodingFile;
  int64_t SttMaxTime = 0;
  int64_t MaxDigit = 0;
  int64_t MinDigit = 0;
  int64_t DigitTerm = 0;
  std::string TelNo;
  std::string VoiceName;
  std::string Speed;
  std::string Volume;
  std::string Pitch;
  std::vector<std::string> EndCharacter;  // written as null when empty
  int64_t MaxWaitTime = 0;                // written as "maxNoInputTime"
  std::string UUI = "null";               // JSON text, written as it is
};

struct Response {
  int64_t ResultCode = 0;
  std::string Token;
  std::string Action;
  std::string AnounceMents;  // written as "announceMents"
  std::string AnnounceFilePath;
  ResData Data;  // written as "DATA"
};

// Decodes a request body. Every field that can be read is filled; returns nullptr, or
// VEKERRInvalidParam with the first problem (a syntax error, after which nothing is filled, or a
// value of the wrong type).
VekErr DecodeRequest(std::string_view body, Request& out);
// The same through the whole JSON document, for any body. DecodeRequest reads the usual plain
// bodies without it, to the same result (tests and the fuzzer compare the two).
VekErr DecodeRequestGeneral(std::string_view body, Request& out);

// Decodes "data" (null gives a zero record); false when it is not an object of the right shape.
bool DecodeTransLateInfo(const json::Value& data, TransLateInfo& out);

// The answer as one JSON object, without a line break.
std::string EncodeResponse(const Response& r);

}  // namespace vek::scenario
