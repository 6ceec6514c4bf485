// The voice endpoint of one call: the session's voice task reads the call's packets from it on the
// event loop (AsyncVoiceSource) without knowing the transport. It takes at most one gateway
// connection in its life; once that connection ends (or the endpoint is closed) every later
// ReadAsync fails, so a link that is dropped and reopened is never read again and a new call's
// voice never lands on an old call's endpoint.
//
// Buffering: the first packet, which the intake read to learn the station, and what one read of
// the socket took (everything the socket had, at most 16 packets) are held; every later byte
// stays in the socket until the voice task asks for it (TCP flow control holds the gateway back
// while a direction is being recognised).
//
// Lanes: the endpoint is read on the call event loop's lane for its session (LaneFor(session)),
// the lane that also runs the session's timers.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "veknet/veknet.h"
#include "veksessionmanager/voice_source.h"

namespace vek {

class VoiceEndpoint : public AsyncVoiceSource {
 public:
  // `station`: the call's station number, or none when the call signal's station is not a
  // number (then no connection can ever be attached). `idle`: how long a read waits for the
  // connection or for the next bytes before it fails.
  VoiceEndpoint(std::optional<uint32_t> station, int sessionID, std::chrono::milliseconds idle);
  ~VoiceEndpoint() override;

  std::optional<uint32_t> Station() const { return station_; }
  int SessionID() const { return sessionID_; }

  // Hands the endpoint its connection and the first packet already read from it, with the
  // connection's place under its listener's cap (`slot`, let go when the connection is closed).
  // False (link and slot stay the caller's) when the endpoint is closed or has had a connection
  // before.
  bool Attach(std::shared_ptr<VekTCPNet> link, std::vector<uint8_t> firstPacket,
              std::shared_ptr<void> slot = nullptr);
  // Open and never had a connection: a voice connection for the station may still attach.
  bool Waiting() const;
  bool Finished() const;

  // Finishes the endpoint: a waiting read wakes and fails; the connection is closed. A second
  // Close returns VEKERRNETNotConnectError.
  VekErr Close();

  // Reads on the call event loop (see AsyncVoiceSource): it waits until the connection is
  // attached (at most the idle time), then gives exactly `size` bytes: first what is left of the
  // first packet, then bytes of the connection. A closed or finished endpoint, a connection that
  // ends, or the idle time passing: VEKERRNETReadError.
  void ReadAsync(std::size_t size, ReadHandler done) override;
  // Streams the packets to `sink` on the same lane (see AsyncVoiceSource): after a readiness
  // wake-up, one recv takes what the socket has and every whole packet of it goes to the sink
  // before the next recv.
  void StreamPackets(std::size_t size, std::shared_ptr<VoicePacketSink> sink) override;
  void ResumePackets(const VoicePacketSink& sink) override;

 private:
  struct AsyncReader;  // the event-loop side (voice_endpoint_async.cpp)

  std::shared_ptr<AsyncReader> Reader();  // made on first use, on the session's lane
  std::size_t LaneKey() const { return static_cast<std::size_t>(sessionID_ < 0 ? 0 : sessionID_); }
  void Finish();  // under mu_
  // Moves the connection over to the event-loop reader. Under mu_, with async_ set.
  void HandOver();
  bool GaveUp() const;  // the event-loop reader failed; under mu_
  void StopReader();    // the event-loop reader fails its reads from now on; under mu_

  const std::optional<uint32_t> station_;
  const int sessionID_;
  const std::chrono::milliseconds idle_;

  mutable std::mutex mu_;  // guards everything below
  bool closed_ = false;    // finished: by Close or because its connection ended
  bool hadConnection_ = false;
  std::shared_ptr<VekTCPNet> link_;
  std::vector<uint8_t> pending_;        // unread rest of the first packet
  std::shared_ptr<void> slot_;          // the connection's place under the cap, while link_ is ours
  std::shared_ptr<AsyncReader> async_;  // made by the first ReadAsync or StreamPackets
};

// The station text of a call signal (already cut at its first zero byte) as a number: decimal
// digits only, fitting 32 bits. None otherwise.
std::optional<uint32_t> StationNumber(std::string_view text);

}  // namespace vek
