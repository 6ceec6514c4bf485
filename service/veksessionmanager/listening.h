// Listening to the caller with a LISTEN element: what the dialogue tells the voice task about each
// turn (its no-input and max-speech limits, the announcement being played and whether speaking
// over it stops it), and what the voice task makes of it for each caller packet (the frame's
// FrameInfo, with the announcement as the reference for the end-pointer's echo gate, and the
// moment to send a barge-in).
//
// Without a LISTEN element none of this runs: the dialogue and the voice task behave as they
// always have.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "endpoint/endpoint.h"
#include "vekbotapi/process_api.h"
#include "vekconf/vekconf.h"

namespace vek {

// One listening turn of the dialogue, as the dialogue set it up.
struct ListenTurn {
  uint64_t number = 0;  // 0: no turn yet; each "STT" answer spoken makes a new one
  TurnLimits limits;
  std::shared_ptr<const std::vector<int16_t>> prompt;  // the announcement as sent; may be none
  int64_t sentAt = 0;                                  // steady ns when its command went
  bool bargeIn = false;  // speech over the announcement stops it (LISTEN bargein "stop", "Y")
};

// The dialogue's side (the session loop writes, the voice task reads), guarded by its own lock.
class ListenBoard {
 public:
  // The announcement of a TTS command, as it went to the gateway at `sentAt`.
  void NotePrompt(std::span<const uint8_t> audio, int64_t sentAt);
  // A new turn for the answer `answer`, with the last noted announcement.
  void BeginTurn(const ListeningConfig& listen, const ProcessResp& answer);
  // The turn as it stands at `now` (steady ns). An announcement that has played out is let go
  // here (the voice task asks for every packet): a call holds its audio only while it plays.
  ListenTurn Current(int64_t now);
  ListenTurn Current() const;
  // The call ended: no turn, no announcement.
  void Clear();

 private:
  mutable std::mutex mu_;
  ListenTurn turn_;
  std::shared_ptr<const std::vector<int16_t>> prompt_;
  int64_t promptSentAt_ = 0;
};

// The turn's limits from the answer's seconds (0 or less: off).
TurnLimits LimitsFrom(const ProcessResp& answer);

// Posted by the voice task to its session: the caller started speaking over the announcement of
// turn `turn`; the session loop sends the gateway a BARGEIN command (if the turn is still on).
struct BargeInRequest {
  uint64_t turn = 0;
};

// The voice task's side, for the caller's direction of one call.
class CallerListener {
 public:
  // What the end-pointer is told about a caller packet heard at `now` (steady ns) while the
  // dialogue listens (`listening`). `newTurn` is set when a turn began since the last packet:
  // the caller then resets its detector with the turn's limits before feeding the packet.
  FrameInfo Frame(const ListenTurn& turn, bool listening, int64_t now, bool* newTurn);
  // True once per turn: the end-pointer decided the caller's onset (`event`) inside the
  // announcement's playing time of a turn that stops the prompt.
  bool BargeIn(EndPointEvent event, int64_t now);
  uint64_t TurnNumber() const { return turn_.number; }

  // The announcement's playing time runs from when its command was sent: bytes / 16,000 s.
  static bool Playing(const ListenTurn& turn, int64_t now);

 private:
  ListenTurn turn_;
  bool bargedIn_ = false;
};

class VekSession;
class STT;
struct STTOutcome;
struct VoiceDataHDR;

// The caller's direction of a dialogue, listened to with a LISTEN element: each packet goes to the
// end-pointer with what the dialogue knows (also while no turn is open, so that it learns the
// line), a new turn resets it with the turn's limits, and an onset over a barge-in announcement
// posts a BargeInRequest. Used on the call's voice task only.
class RxListening {
 public:
  explicit RxListening(VekSession& session) : s_(session) {}
  STTOutcome Detect(STT& rx, const VoiceDataHDR& hdr, int64_t now);
  // The turn's no-input limit passed: logged once and counted; the caller posts the empty turn.
  void NoInput();
  // An utterance of the turn ended (recognised or not) on the packet heard at `heardAt`: its
  // cause is counted, a max-speech end logged, and the caller's wait starts at the utterance's
  // last speech frame.
  void Ended(const STTOutcome& out, int64_t silentFrames, int64_t heardAt);

 private:
  VekSession& s_;
  CallerListener listener_;
};

}  // namespace vek
