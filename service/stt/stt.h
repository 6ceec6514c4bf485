// Utterance capture for one direction of a call: 20-ms voice packets in, utterances out. Where an
// utterance starts and ends is the end-pointer's decision (endpoint.h), asked about every packet:
// by default the energy rule (each packet's RMS against a fixed threshold, a count of loud
// packets, and a run of quiet ones), or the voice-activity detector. The capture keeps the
// utterance buffer and its cap; a finished utterance goes to the recognition engine the options
// name (STT name).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "endpoint/endpoint.h"
#include "recorddata/recorddata.h"
#include "stt/stt_engine.h"
#include "stt/voice_buffer.h"
#include "vekconf/vekconf.h"
#include "vekerror/vekerror.h"

namespace vek {

// Sizes in bytes of 8 kHz 16-bit audio unless stated.
inline constexpr int64_t ONE_PACKET = 320;  // one packet's payload, 20 ms
inline constexpr int64_t PACKETS_PER_1SEC = 50;
inline constexpr int64_t ONE_SEC = 1000;             // milliseconds
inline constexpr int64_t MAX_RECORDING_SECOND = 60;  // longest utterance, seconds
inline constexpr int64_t ONE_MINUTE_BUFFER_LENGTH = 960000;
inline constexpr int64_t MAX_SENTENCE_SPEECH_LEN = 60000;  // milliseconds
inline constexpr int64_t MAX_SENTENCE_SPEECH_LEN_INBYTE = 960000;
inline constexpr int64_t MAX_CONT_VALID_RMS =
    15;  // loud packets, and quiet ones in a row, that end an utterance
inline constexpr int64_t MAX_CONT_VALID_RMS2 = 5;  // not used by the capture

// Size of the utterance buffer of one direction.
inline constexpr int64_t kVoiceBufferLength = 2 * ONE_MINUTE_BUFFER_LENGTH;
// A packet is loud when its energy is above this.
inline constexpr double kRmsThreshold = 200;
// Packets are stored while the buffer holds fewer bytes than this.
inline constexpr int64_t kAppendLimit = ONE_MINUTE_BUFFER_LENGTH - ONE_PACKET;
// An utterance needs more bytes than this to be recognised.
inline constexpr int64_t kMinUtteranceLength = 800;

// The text of the "TEST" engine.
inline constexpr std::string_view kTestSttText = "통화내용이 녹음됩니다 있습니다";

using AsyncCBFunc = std::function<void(std::string)>;

// What the capture needs of the configuration: the recognition engine (STT element) and whether
// utterances are kept on disk (VOICESAVE's Save, as the reading made it).
struct STTOptions {
  STTConfig engine;
  bool saveVoice = true;
  EndPointSettings endpoint;  // the energy rule unless the configuration asks for another
};

// The capture's options from its two slices of the configuration: the STT element and VOICESAVE.
STTOptions STTOptionsFrom(const STTConfig& engine, const VoiceSaveConfig& voice);

// Where the capture stands after a packet.
enum class UtteranceStatus {
  kCollecting,  // more packets needed
  kPending,     // only from Detect: an utterance has ended; Recognize gives the outcome
  kRecognised,  // an utterance went to the engine: text and err are the engine's
  kEmpty,       // an utterance ended too quiet (the energy rule): never sent to an engine
  kNoInput,     // the turn's no-input limit passed with no speech: nothing to recognise
};

// Why an utterance ended.
enum class EndCause { kNone, kSilence, kMaxSpeech, kNoInput, kFullBuffer };

// What one packet produced.
struct STTOutcome {
  std::string text;  // the recognised text, empty unless an utterance was recognised
  double rms = 0;    // the packet's energy, or the whole utterance's at its end
  // VEKERRSTTContinue while collecting; at an utterance's end VEKERRSTTFailEmpty (too quiet) or
  // the engine's value (VEKERRSTTOK, VEKERRSTTFail, ...; VEKERRSTTFail for an unknown engine
  // name).
  VekErr err = nullptr;
  // Only from Detect: the utterance has ended and is loud enough; Recognize gives the outcome.
  bool pending = false;
  UtteranceStatus status = UtteranceStatus::kCollecting;
  EndCause cause = EndCause::kNone;
  // The end-pointer's event for this packet: kSpeechStart when the caller's onset was decided on
  // it (barge-in), the others as the end-pointer raised them.
  EndPointEvent event = EndPointEvent::kNone;
};

class STT {
 public:
  // A fresh state: counters 0 and a zeroed buffer of kVoiceBufferLength bytes. `cb` is kept
  // and never called.
  explicit STT(STTOptions options = {}, AsyncCBFunc cb = nullptr);
  STT(const STT&) = delete;
  STT& operator=(const STT&) = delete;

  // Feeds one packet (its Payload; normally 320 bytes). The state is not reset here: after any
  // outcome other than VEKERRSTTContinue the caller saves the utterance if it wants it, then
  // calls Close.
  STTOutcome Feed(const VoiceDataHDR& hdr);
  STTOutcome Feed(const VoiceDataHDR& hdr, const FrameInfo& info);

  // Feed in two steps, so that the packet work (microseconds) and the recognition (which waits
  // on a server) can run on different tasks. Detect does everything but the recognition; when it
  // returns an outcome with `pending` set, Recognize(outcome) recognises the utterance and gives
  // what Feed would have given. No packet may be fed in between.
  // Without a FrameInfo the packet is heard in an open turn with no prompt playing.
  STTOutcome Detect(const VoiceDataHDR& hdr);
  STTOutcome Detect(const VoiceDataHDR& hdr, const FrameInfo& info);
  STTOutcome Recognize(const STTOutcome& pending) const;

  // Resets the state: counters to 0 and an all-zero buffer again; the end-pointer starts a new
  // turn with `limits` (none by default).
  void Close();
  void Close(const TurnLimits& limits);

  int64_t GetVoiceBufCur() const { return voiceBufCur; }
  // The end-pointer's counters: non-speech packets in a row, speech packets since Close.
  int64_t GetSilenceNum() const { return endPointer_->Counts().silent; }
  int64_t GetValidNum() const { return endPointer_->Counts().speech; }
  const EndPointer& GetEndPointer() const { return *endPointer_; }
  // The utterance collected so far (the first GetVoiceBufCur() bytes of the buffer).
  std::span<const uint8_t> Utterance() const;

  // Stores the utterance as raw PCM, unless saving is off (then returns ""):
  //   dir "/var/voice"  -> "/var/voice/YYYYMMDD/<prefix><unix nanoseconds>.pcm"
  //   dir "/var/voice/" -> "/var/voice//YYYYMMDD<prefix><unix nanoseconds>.pcm"
  // (the local date leads either way; the voice-file housekeeping reads it). Missing folders are
  // made. Returns the path of the file written, or "" when the file could not be written (the
  // failure is printed and logged once here) or `dir` is empty.
  std::string Save(std::string_view prefix, std::string_view dir) const;

 private:
  STTEngineResult RunEngine() const;
  std::span<const int16_t> Samples(std::span<const uint8_t> payload);
  void Append(std::span<const uint8_t> payload);
  void KeepLast(int64_t samples, bool now);
  STTOutcome End(EndCause cause, double frameRms);

  STTOptions options_;
  std::unique_ptr<EndPointer> endPointer_;
  std::vector<int16_t> samples_;  // the packet being judged, decoded
  VoiceBuffer voiceBuf;
  int64_t voiceBufCur = 0;
  bool fullBuffer_ = false;  // the pending utterance ended because the buffer is full
  AsyncCBFunc cbFunc;
};

std::unique_ptr<STT> NewSTT(STTOptions options = {}, AsyncCBFunc cb = nullptr);

// The value a voice task posts to its session at the end of an utterance.
struct STTResult {
  std::string result;
  VekErr err = nullptr;

  const std::string& GetResult() const { return result; }
  VekErr GetError() const { return err; }
};

STTResult NewSTTResult(std::string result, VekErr err);

}  // namespace vek
