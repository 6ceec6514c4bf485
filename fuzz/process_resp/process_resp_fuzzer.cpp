// Feeds arbitrary bytes to the process API's decoders. Whatever decodes must survive being written
// back with our JSON writer and read again unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vekbotapi/json_codec.h"
#include "vekbotapi/process_api.h"
#include "vekhttp/scenario_format.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// The answer written back as JSON with every field present.
std::string Encode(const vek::ProcessResp& r) {
  using vek::json::Quote;
  const vek::DataJSON& d = r.Data;
  return "{\"resultCode\":" + std::to_string(r.ResultCode) + ",\"token\":" + Quote(r.Token) +
         ",\"action\":" + Quote(r.Action) + ",\"announceMents\":" + Quote(r.AnnounceMents) +
         ",\"data\":{\"bargeIn\":" + Quote(d.BargeIn) +
         ",\"recodingFile\":" + Quote(d.RecodingFile) +
         ",\"sttMaxTime\":" + std::to_string(d.STTMaxTime) +
         ",\"maxDigit\":" + std::to_string(d.MaxDigit) +
         ",\"minDigit\":" + std::to_string(d.MinDigit) +
         ",\"digitTerm\":" + std::to_string(d.DigitTerm) + ",\"telNo\":" + Quote(d.TelNo) +
         ",\"uui\":" + Quote(d.UUI) + "}}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  vek::ProcessResp resp;
  if (!vek::UnmarshalProcessResp(text, resp)) {
    vek::ProcessResp again;
    Check(!vek::UnmarshalProcessResp(Encode(resp), again));
    Check(vek::ToString(again) == vek::ToString(resp));
  }

  vek::ServiceInfoResp info;
  (void)vek::UnmarshalServiceInfoResp(text, info);

  vek::scenario::Request req;
  const bool decoded = !vek::scenario::DecodeRequest(text, req);
  // The plain reading of the usual bodies gives what the general decoder gives.
  vek::scenario::Request general;
  Check(decoded == !vek::scenario::DecodeRequestGeneral(text, general));
  Check(req.Token == general.Token && req.OprMngCode == general.OprMngCode &&
        req.Method == general.Method && req.TalkText == general.TalkText &&
        req.CallId == general.CallId && req.TrunkGroup == general.TrunkGroup &&
        req.TelNo == general.TelNo && req.Dnis == general.Dnis &&
        req.MentType == general.MentType && req.RecordFilePath == general.RecordFilePath &&
        req.ServerID == general.ServerID && req.ServerIP == general.ServerIP &&
        req.Data.has_value() == general.Data.has_value() &&
        (!req.Data || req.Data->dump() == general.Data->dump()));
  vek::scenario::TransLateInfo relay;
  if (req.Data && vek::scenario::DecodeTransLateInfo(*req.Data, relay)) {
    vek::scenario::Response res;
    res.Token = req.Token;
    res.AnounceMents = relay.Token;
    res.Data.TelNo = req.TelNo;
    std::string why;
    auto back = vek::json::Parse(vek::scenario::EncodeResponse(res), why);
    Check(back.has_value());
    Check((*back)["token"] == req.Token && (*back)["DATA"]["telNo"] == req.TelNo);
  }

  // Any bytes written as a JSON string read back as text.
  std::string why;
  auto quoted = vek::json::Parse(vek::json::Quote(text), why);
  Check(quoted.has_value() && quoted->is_string());
  return 0;
}
