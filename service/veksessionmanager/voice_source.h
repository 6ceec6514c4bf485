// A call's voice endpoint that hands its bytes over on the event loop instead of blocking a task
// per call. The call intake's voice endpoint implements it beside VekNeter; the voice receive
// task of a session reads its call through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "vekerror/vekerror.h"

namespace vek {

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
};

}  // namespace vek
