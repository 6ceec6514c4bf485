// The "KORVIN" recogniser: one utterance streamed to an LVCSR recognition server through
// asrclient, over one plain-TCP connection of its own, and the recognised words joined into one
// text.
//
//   auto [engine, err] = NewSTTS(conf.SrcIP, conf.Port, KorvinSettingsFrom(conf));
//   if (err == nullptr) {
//     auto [text, status] = engine->SendSTT(utterance);
//     engine->Close();                       // whatever SendSTT returned
//   }
//
// The authentication code is a secret: it is sent to the server and never logged, printed or
// put into an error cause.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "asrclient.h"
#include "stt/stt_engine.h"
#include "vekconf/vekconf.h"
#include "vekerror/vekerror.h"

namespace vek {

inline constexpr int64_t CONNECT_TIMEOUT = 3;       // seconds, connect time-out of ASR_SVC_OPEN
inline constexpr int64_t READ_CONNECT_TIMEOUT = 5;  // seconds, wait for each server reply
inline constexpr int64_t MODEL_ID = 0;
inline constexpr int64_t KWD_ID = -1;  // no keyword list
inline constexpr LVCSR_TYPE_CODEC CODEC_TYPE = CODEC_RAW_8K;
inline constexpr LVCSR_SET_CHARSET LANGUAGE = CHAR_SET_UTF8;
inline constexpr LVCSR_USED_EPD USED_EPD = SERVER_EPD_USED_ON;
inline constexpr LVCSR_USED_SCORE USED_SCORE = SCORE_USED_OFF;

// Bytes of each speech chunk: 100 ms of 8 kHz 16-bit audio.
inline constexpr int64_t kKorvinChunkBytes = 1600;

// Environment variable that holds the authentication code when the STT element's `auth`
// attribute is empty.
inline constexpr const char* kLvcsrAuthEnv = "VEK_LVCSR_AUTH";

// How long the engine waits, in seconds (asrclient takes 1 for 0 or less).
struct KorvinTimeouts {
  int64_t connect = CONNECT_TIMEOUT;
  int64_t read = READ_CONNECT_TIMEOUT;  // for each server reply
};

// What an engine needs besides the server address.
struct KorvinSettings {
  std::string authCode;
  KorvinTimeouts timeouts;
};

// The settings for `conf`: the authentication code is its `auth` attribute, or VEK_LVCSR_AUTH
// when that is empty (empty when neither is set).
KorvinSettings KorvinSettingsFrom(const STTConfig& conf, KorvinTimeouts timeouts = {});

// The records asrclient fills, passed by address. All zero at creation except the socket, which
// is -1 (no connection) so that closing a head that never connected closes nothing.
struct KorvinInfo {
  LVCSR_SOCK_HEAD head{};
  LVCSR_EPD_INFO epd = RECEIV_OK;
  LVCSR_DATA_AUTHENTICATION auth{};
  LVCSR_RECOG_RESULT result{};
  LVCSR_DATA_INFO dataInfo{};
};

// One engine session: one server connection for one utterance. Made by NewSTTS; used by one task.
class STTKorvin {
 public:
  ~STTKorvin();  // closes what is still open
  STTKorvin(const STTKorvin&) = delete;
  STTKorvin& operator=(const STTKorvin&) = delete;

  // Sends the utterance in 1600-byte chunks (a tail shorter than a chunk is not sent), stops as
  // soon as the server reports the end of speech, otherwise ends with an empty final chunk, then
  // fetches the result and joins its words. Returns (text, VEKERRSTTOK), or ("",
  // VEKERRSTTFailInit) when the channel settings are refused and ("", VEKERRSTTSendFail) when a
  // chunk, the result fetch or its release fails; the failing step is attached as the cause.
  // Call it once per engine.
  STTEngineResult SendSTT(std::span<const uint8_t> utterance);

  // Closes the recognition channel and the connection. After a failed exchange the channel is not
  // closed separately (its replies may be out of step); the connection is closed in every case.
  // Returns nullptr; calling it again does nothing.
  void Close();

  int64_t handle = -1;  // not used further
  std::string authCode;
  int64_t ch = 0;    // not used
  std::string text;  // not used
  int64_t uDataSize = kKorvinChunkBytes;
  int64_t uEndOfSpeech = 0;  // 1 once the final chunk is sent
  KorvinInfo STTInfo;

 private:
  friend std::pair<std::unique_ptr<STTKorvin>, VekErr> NewSTTS(std::string_view, int,
                                                               const KorvinSettings&);
  STTKorvin() { STTInfo.head.uSock = -1; }

  bool channelOpen_ = false;
  bool broken_ = false;  // an exchange failed: only the connection is closed
};

// Connects to address:port, authenticates and opens a recognition channel. Returns the engine and
// nullptr, or nothing and: VEKERRInvalidParam (empty address or port 0 or less; no network
// access), VEKERRSTTConnectTimeout (the connection could not be made), VEKERRSTTFailInit
// (authentication or channel refused). The cause names the failing step; it never holds the code.
std::pair<std::unique_ptr<STTKorvin>, VekErr> NewSTTS(std::string_view address, int port,
                                                      const KorvinSettings& settings);

// The recognised words joined: each entry whose token is not exactly "<eps>" adds one space and
// its token, so a non-empty text begins with a space ("a", "<eps>", "b" give " a b"). A count
// below 1 or absent entries give an empty text.
std::string getResultData(const LVCSR_DATA_RESULT* entries, int64_t count);

// One whole recognition as the utterance capture asks for it: NewSTTS to the STT element's
// srcIP:port, SendSTT, Close. A connection that cannot be made is logged as
// "Connect STT ERROR - %s". Success gives (text, VEKERRSTTOK), a result without words ("",
// VEKERRSTTOK). Every failure gives ("", VEKERRSTTFail) with a cause that carries the engine's
// own error value (code and message) and what failed, so that the voice task reports the failed
// utterance and clears it instead of recognising it again on the next packet.
STTEngineResult RecognizeKorvin(std::span<const uint8_t> utterance, const STTConfig& conf,
                                const KorvinSettings& settings);

// The engine the capture calls, with the given time-outs; the code is read from the STT element
// (or the environment) at each utterance.
STTEngine MakeKorvinEngine(KorvinTimeouts timeouts = {});

// Registers MakeKorvinEngine() under "KORVIN". Called once at start-up.
void RegisterKorvinEngine();

}  // namespace vek
