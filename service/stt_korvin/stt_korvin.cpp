/*
 * Streams one utterance to an LVCSR server through asrclient and returns the recognised words as
 * one text. RecognizeKorvin runs the whole sequence: NewSTTS connects, authenticates and opens a
 * channel, SendSTT sends the audio and fetches the result, and Close ends the session. These steps
 * share the records in STTInfo, and asrclient needs them in that order. The flags channelOpen_ and
 * broken_ tell Close whether the channel can still be closed in an orderly way or only the
 * connection.
 */
#include "stt_korvin/stt_korvin.h"

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>

#include "veklog/veklog.h"

namespace vek {

namespace {

std::string ServerName(std::string_view address, int port) {
  return fmt::format("LVCSR server {}:{}", address, port);
}

}  // namespace

KorvinSettings KorvinSettingsFrom(const STTConfig& conf, KorvinTimeouts timeouts) {
  KorvinSettings s;
  s.timeouts = timeouts;
  s.authCode = conf.Auth;
  if (s.authCode.empty()) {
    // getenv returns null for an unset variable, and a std::string must not be assigned a null
    // pointer.
    if (const char* env = std::getenv(kLvcsrAuthEnv)) s.authCode = env;
  }
  return s;
}

std::pair<std::unique_ptr<STTKorvin>, VekErr> NewSTTS(std::string_view address, int port,
                                                      const KorvinSettings& settings) {
  if (address.empty()) {
    return {nullptr, VekErr(VEKERRInvalidParam, "the LVCSR server address (STT srcIP) is empty")};
  }
  // A network port has 16 bits: 70000 would wrap to 4464 if it were cut to that size, so larger
  // values are refused before connecting.
  if (port <= 0 || port > 65535) {
    return {nullptr,
            VekErr(VEKERRInvalidParam,
                   fmt::format("the LVCSR server port (STT port) {} is not 1 to 65535", port))};
  }

  // The constructor is private and open only to this friend function, so std::make_unique cannot
  // be used.
  std::unique_ptr<STTKorvin> s(new STTKorvin);
  s->authCode = settings.authCode;
  // A string_view need not end in a zero byte, which the C call below requires, so the address is
  // copied.
  const std::string host(address);
  const std::string server = ServerName(address, port);

  const LVCSR_RESULT opened = ASR_SVC_OPEN(host.c_str(), port, settings.timeouts.connect,
                                           settings.timeouts.read, &s->STTInfo.head);
  if (opened != LVCSR_SUCCESS) {
    // asrclient reports every connect failure, its time-out included, as LVCSR_FAIL; a bare
    // LVCSR_TIMEOUT is taken as a server that accepted but did not take part.
    s->STTInfo.head.uSock = -1;  // nothing to close
    if (opened == LVCSR_TIMEOUT) {
      return {nullptr, VekErr(VEKERRSTTFailInit, "no answer from the " + server)};
    }
    return {nullptr, VekErr(VEKERRSTTConnectTimeout, "cannot connect to the " + server)};
  }

  // The record points into the engine's own authCode. Returning the unique_ptr does not move the
  // engine, so the pointer stays valid as long as authCode is not changed.
  s->STTInfo.auth.nAuthenticationLen = static_cast<int64_t>(s->authCode.size());
  s->STTInfo.auth.pAuthentication = s->authCode.c_str();
  if (ASR_SVC_SET_AUTH(&s->STTInfo.head, &s->STTInfo.auth) < 0) {
    // channelOpen_ is still false here, so Close only shuts the connection and sends no channel
    // close.
    s->Close();
    std::string cause = "the " + server + " refused the authentication or did not answer";
    if (s->authCode.empty()) {
      cause += fmt::format(" (no authentication code is set: STT auth or {})", kLvcsrAuthEnv);
    }
    return {nullptr, VekErr(VEKERRSTTFailInit, cause)};
  }
  if (ASR_SVC_RECG_OPEN(&s->STTInfo.head) < 0) {
    s->Close();
    return {nullptr,
            VekErr(VEKERRSTTFailInit, "the " + server + " did not open a recognition channel")};
  }
  // Set only after the server has opened the channel; from here on Close also has a channel to
  // close.
  s->channelOpen_ = true;
  return {std::move(s), nullptr};
}

STTEngineResult STTKorvin::SendSTT(std::span<const uint8_t> utterance) {
  KorvinInfo& info = STTInfo;
  // The loop and the final chunk below both decide by this value, so it must start as "no end
  // found".
  info.epd = RECEIV_OK;

  info.dataInfo.nModelId = MODEL_ID;
  info.dataInfo.nKwdId = KWD_ID;
  info.dataInfo.nCodecType = CODEC_TYPE;
  info.dataInfo.nCharSet = LANGUAGE;
  info.dataInfo.bEpdUsed = USED_EPD;
  info.dataInfo.bScoreUsed = USED_SCORE;
  if (ASR_SVC_RECG_SET_LIST(&info.head, &info.dataInfo) < 0) {
    broken_ = true;
    return {"", VekErr(VEKERRSTTFailInit, "the LVCSR server refused the channel settings")};
  }

  // Whole chunks only: the server takes 100-ms chunks, and a shorter tail is left out.
  const int64_t chunks = static_cast<int64_t>(utterance.size()) / uDataSize;
  // For 9280 bytes this sends 5 chunks, 8000 bytes in all. With fewer than 1600 bytes the loop
  // does not run and only the final chunk goes out.
  for (int64_t j = 0; j < chunks; ++j) {
    const uint8_t* chunk = utterance.data() + j * uDataSize;
    if (ASR_SVC_RECG_DATA(&info.head, chunk, uDataSize, uEndOfSpeech, &info.epd) < 0) {
      broken_ = true;
      return {"", VekErr(VEKERRSTTSendFail,
                         fmt::format("speech chunk {} of {} not taken by the LVCSR server", j + 1,
                                     chunks))};
    }
    if (info.epd == EPD_FOUND) break;  // the server heard the end: the rest is not needed
  }
  if (info.epd != EPD_FOUND) {
    // Nothing sets this back to 0. A second SendSTT on the same engine would mark its very first
    // chunk as the last, which is why an engine serves one utterance.
    uEndOfSpeech = 1;
    if (ASR_SVC_RECG_DATA(&info.head, nullptr, 0, uEndOfSpeech, &info.epd) < 0) {
      broken_ = true;
      return {"",
              VekErr(VEKERRSTTSendFail, "the final speech chunk not taken by the LVCSR server")};
    }
  }

  if (ASR_SVC_RECG_PROC(&info.head, &info.result) < 0) {
    broken_ = true;
    ASR_SVC_RECG_PROC_FREE(&info.result);  // a failed fetch leaves a cleared record: harmless
    return {"",
            VekErr(VEKERRSTTSendFail,
                   "no result from the LVCSR server (no answer, an error, or a malformed result)")};
  }
  // The words are copied into a string before the release below, because the tokens belong to the
  // result record.
  std::string t = getResultData(info.result.pDataResult, info.result.nCount);
  // broken_ stays false here: the exchange with the server is complete, so Close still closes the
  // channel in the ordinary way.
  if (ASR_SVC_RECG_PROC_FREE(&info.result) < 0) {
    return {"", VekErr(VEKERRSTTSendFail, "the LVCSR result could not be released")};
  }
  return {std::move(t), VEKERRSTTOK};
}

void STTKorvin::Close() {
  // After a failed exchange a late reply could be mistaken for the answer to the channel close, so
  // that request is left out.
  if (channelOpen_ && !broken_) ASR_SVC_RECG_CLOS(&STTInfo.head);
  channelOpen_ = false;
  ASR_SVC_CLOS(&STTInfo.head);  // uSock -1 afterwards: a second close does nothing
}

// Also runs after an explicit Close and after a released result, so both calls have to accept
// being repeated.
STTKorvin::~STTKorvin() {
  Close();
  ASR_SVC_RECG_PROC_FREE(&STTInfo.result);
}

std::string getResultData(const LVCSR_DATA_RESULT* entries, int64_t count) {
  std::string out;
  if (count < 1 || entries == nullptr) return out;
  // The first pass only estimates the space, so that appending need not reallocate. For "a",
  // "<eps>", "b" it reserves 1 + 2 + 6 + 2 = 11 bytes, though the text " a b" needs 4.
  size_t total = 1;
  for (int64_t i = 0; i < count; ++i) {
    if (entries[i].pTokenStr != nullptr) total += std::strlen(entries[i].pTokenStr) + 1;
  }
  out.reserve(total);
  for (int64_t i = 0; i < count; ++i) {
    const char* token = entries[i].pTokenStr;
    // The null check must come first, since strcmp may not be given a null pointer.
    if (token == nullptr || std::strcmp(token, "<eps>") == 0) continue;
    out += ' ';
    out += token;
  }
  return out;
}

STTEngineResult RecognizeKorvin(std::span<const uint8_t> utterance, const STTConfig& conf,
                                const KorvinSettings& settings) {
  // The voice task acts only on VEKERRSTTOK, VEKERRSTTFail and VEKERRSTTFailEmpty: any other
  // value would leave the utterance in place, and it would be sent again with every following
  // quiet packet. The engine's own value travels in the cause.
  auto forCapture = [](VekErr err) {
    return STTEngineResult{"", VekErr::Wrap(VEKERRSTTFail, std::move(err))};
  };

  auto [engine, err] = NewSTTS(conf.SrcIP, conf.Port, settings);
  // Covers every failure of NewSTTS, so a refused port or authentication is logged under the same
  // heading as a failed connection.
  if (err != nullptr) {
    Log().Printf(LOG_LEVEL_ERROR, -1, "Connect STT ERROR - {}", err.Text());
    return forCapture(err);
  }
  STTEngineResult r = engine->SendSTT(utterance);
  // Closed before the result is examined, so success and failure both give up the connection at
  // once.
  engine->Close();
  if (r.err != VEKERRSTTOK) return forCapture(r.err);
  return r;
}

STTEngine MakeKorvinEngine(KorvinTimeouts timeouts) {
  // The time-outs are copied into the function and stay fixed, while conf is read afresh at each
  // call.
  return [timeouts](std::span<const uint8_t> utterance, const STTConfig& conf) {
    return RecognizeKorvin(utterance, conf, KorvinSettingsFrom(conf, timeouts));
  };
}

void RegisterKorvinEngine() { RegisterSTTEngine("KORVIN", MakeKorvinEngine()); }

}  // namespace vek
