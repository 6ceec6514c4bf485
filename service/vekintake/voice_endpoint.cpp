#include "voice_endpoint.h"

#include <fmt/format.h>

#include <algorithm>
#include <new>

namespace vek {

VoiceEndpoint::VoiceEndpoint(std::optional<uint32_t> station, int sessionID,
                             std::chrono::milliseconds idle)
    : station_(station), sessionID_(sessionID), idle_(idle) {}

VoiceEndpoint::~VoiceEndpoint() {
  std::lock_guard lock(mu_);
  Finish();
}

bool VoiceEndpoint::Attach(std::shared_ptr<VekTCPNet> link, std::vector<uint8_t> firstPacket,
                           std::shared_ptr<void> slot) {
  std::lock_guard lock(mu_);
  if (closed_ || hadConnection_ || !link || GaveUp()) return false;
  link_ = std::move(link);
  pending_ = std::move(firstPacket);
  slot_ = std::move(slot);
  hadConnection_ = true;
  if (async_) HandOver();
  attached_.notify_all();
  return true;
}

bool VoiceEndpoint::Waiting() const {
  std::lock_guard lock(mu_);
  return !closed_ && !hadConnection_ && !GaveUp();
}

bool VoiceEndpoint::Finished() const {
  std::lock_guard lock(mu_);
  return closed_ || GaveUp();
}

void VoiceEndpoint::Finish() {
  if (closed_) return;
  closed_ = true;
  slot_.reset();  // its place under the cap is free as the connection closes
  if (link_) link_->Close().IgnoreError();  // wakes a Read blocked on the connection
  link_.reset();
  pending_.clear();
  if (async_) StopReader();
  attached_.notify_all();
}

ReadResult VoiceEndpoint::Fail(const std::string& why) {
  return {{}, -1, VekErr(VEKERRNETReadError, why)};
}

ReadResult VoiceEndpoint::Read(int64_t size) {
  std::lock_guard serial(readMu_);
  if (size < 0) return Fail(fmt::format("voice read: invalid size {}", size));
  ReadResult out;
  try {
    out.data.reserve(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    return Fail(fmt::format("voice read: no memory for {} bytes", size));
  }
  std::shared_ptr<VekTCPNet> link;
  {
    std::unique_lock lock(mu_);
    if (!attached_.wait_for(lock, idle_, [&] { return closed_ || link_ != nullptr; })) {
      Finish();
      return Fail(fmt::format("voice read: no voice connection within {} ms", idle_.count()));
    }
    if (closed_) return Fail("voice read: voice endpoint closed");
    link = link_;
    std::size_t take = std::min<std::size_t>(pending_.size(), static_cast<std::size_t>(size));
    out.data.assign(pending_.begin(), pending_.begin() + static_cast<long>(take));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(take));
  }
  const auto want = static_cast<std::size_t>(size);
  if (out.data.size() < want) {
    link->SetDeadlineIn(idle_)
        .IgnoreError();  // a gateway that goes silent without closing is given up
    ReadResult more = link->Read(static_cast<int64_t>(want - out.data.size()));
    if (more.err != nullptr) {
      std::string why = more.err.GetError().value_or("voice read failed");
      {
        std::lock_guard lock(mu_);
        Finish();  // one connection per endpoint: it is not read again
      }
      return Fail(why);
    }
    out.data.insert(out.data.end(), more.data.begin(), more.data.end());
  }
  out.n = static_cast<int64_t>(out.data.size());
  return out;
}

VekErr VoiceEndpoint::Close() {
  std::lock_guard lock(mu_);
  if (closed_) {
    return VekErr(VEKERRNETNotConnectError, "close: voice endpoint already closed");
  }
  Finish();
  return nullptr;
}

VekErr VoiceEndpoint::Connect() {
  return VekErr(VEKERRNETConnectError, "voice endpoint: connections come from the gateway");
}

VekErr VoiceEndpoint::Listen() {
  return VekErr(VEKERRNETListenError, "voice endpoint: the call intake listens");
}

WriteResult VoiceEndpoint::Write(std::span<const uint8_t>) {
  return {-1, VekErr(VEKERRNETWriteError, "voice endpoint: voice is only read")};
}

std::optional<VekNetAddr> VoiceEndpoint::LocalAddr() const {
  std::lock_guard lock(mu_);
  return link_ ? link_->LocalAddr() : std::nullopt;
}

std::optional<uint32_t> StationNumber(std::string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(value);
}

}  // namespace vek
