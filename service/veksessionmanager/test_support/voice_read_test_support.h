// Tests read a call's voice the way the voice task does, on the event loop: a read is started
// and its bytes (or its failure) are waited for.
#pragma once

#include <future>
#include <memory>

#include "veknet/veknet.h"
#include "veksessionmanager/voice_source.h"

namespace vek {

// Starts one read of `size` bytes; the future holds what it gave (count -1 and the error on a
// failure).
inline std::future<ReadResult> StartVoiceRead(AsyncVoiceSource& source, std::size_t size) {
  auto done = std::make_shared<std::promise<ReadResult>>();
  auto result = done->get_future();
  source.ReadAsync(size, [done](std::span<const uint8_t> bytes, VekErr err) {
    ReadResult r;
    if (err != nullptr) {
      r.n = -1;
      r.err = err;
    } else {
      r.data.assign(bytes.begin(), bytes.end());
      r.n = static_cast<int64_t>(bytes.size());
    }
    done->set_value(std::move(r));
  });
  return result;
}

// One read of `size` bytes, waited for.
inline ReadResult ReadVoice(AsyncVoiceSource& source, std::size_t size) {
  return StartVoiceRead(source, size).get();
}

}  // namespace vek
