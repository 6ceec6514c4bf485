/*
 * Keeps one call's voice connection, first packet and cap slot under mu_ until an event-loop
 * reader exists, then passes them to it. The endpoint ends either through closed_, set here, or
 * through the reader's own failure, seen by GaveUp.
 */
#include "vekintake/voice_endpoint.h"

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
  // With no reader yet, everything stays here until the first read makes one and Reader() hands it
  // over.
  if (async_) HandOver();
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
  if (link_) link_->Close().IgnoreError();  // a second close: nothing to tell
  link_.reset();
  pending_.clear();
  // After a handover link_ is null and the reader owns the descriptor, so its lane closes it and
  // fails waiting reads.
  if (async_) StopReader();
}

VekErr VoiceEndpoint::Close() {
  std::lock_guard lock(mu_);
  if (closed_) {
    return VekErr(VEKERRNETNotConnectError, "close: voice endpoint already closed");
  }
  Finish();
  return nullptr;
}

std::optional<uint32_t> StationNumber(std::string_view text) {
  // Ten digits cannot overflow the 64-bit sum: 9999999999 passes the loop and fails the range
  // check. Leading zeros count towards the ten.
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
