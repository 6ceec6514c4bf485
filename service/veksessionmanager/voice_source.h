// A call's voice endpoint that hands its bytes over on the event loop instead of blocking a task
// per call. The call intake's voice endpoint implements it beside VekNeter; the voice receive
// task of a session reads its call through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "vekerror/vekerror.h"

namespace vek {

// Takes a call's packets as they come, on the source's event-loop thread (always the same one),
// without a read asked for per packet: the voice task's way of reading.
class VoicePacketSink {
 public:
  enum class Next {
    kMore,   // go on with the next packet
    kPause,  // no packet until ResumePackets (the packets wait in the connection meanwhile)
    kStop,   // no packet ever again; the source lets go of the sink at once
  };
  virtual ~VoicePacketSink() = default;
  // One packet of the size asked for; `packet` is valid only during the call.
  virtual Next OnVoicePacket(std::span<const uint8_t> packet) = 0;
  // The end of the packets: VEKERRNETReadError with its cause (the connection closed or failed,
  // the endpoint was closed, no voice within the idle time). Called once, never while paused,
  // then the source lets go of the sink.
  virtual void OnVoiceEnd(VekErr err) = 0;
};

class AsyncVoiceSource {
 public:
  // `bytes` is valid only during the call; on failure it is empty and `err` is
  // VEKERRNETReadError with its cause, and nothing more will ever be read.
  using ReadHandler = std::function<void(std::span<const uint8_t> bytes, VekErr err)>;

  virtual ~AsyncVoiceSource() = default;
  // Reads exactly `size` bytes and calls `done` with them on the endpoint's event-loop thread
  // (always the same one, so a call's reads never run concurrently). One read at a time: the
  // next ReadAsync comes after `done` was called; it may be called from any task, also from
  // inside `done`. While no read is asked for, the gateway's bytes wait in the connection.
  virtual void ReadAsync(std::size_t size, ReadHandler done) = 0;

  // Hands every later `size`-byte packet to `sink` as it comes, until the sink pauses or stops or
  // the packets end (see VoicePacketSink). A sink given while another one streams takes over: the
  // other one's packets end (OnVoiceEnd) at once, or when it resumes if it is paused. Reads asked
  // for with ReadAsync are served while no sink streams.
  virtual void StreamPackets(std::size_t size, std::shared_ptr<VoicePacketSink> sink) = 0;
  // Ends the pause of `sink` (which returned kPause); any task may call it. The packets go on on
  // the source's thread, never inside this call.
  virtual void ResumePackets(const VoicePacketSink& sink) = 0;
};

}  // namespace vek
