// TCP links of the service: listen, accept, connect, exact-size reads and whole-buffer writes
// with error values from the catalogue, and the two one-shot gateway command senders. Every
// command to the gateway travels on a connection of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vekerror/vekerror.h"
#include "veknet/tcp_conn.h"
#include "veknet/veknetaddr.h"

namespace vek {

// Default read size of ReadS.
inline constexpr int64_t NET_BUFFER_LENGTH = 4096;
// How long a gateway command (its connect, record and audio) may take.
inline constexpr std::chrono::seconds kCommandDeadline{180};
// How long Connect waits for a peer when the link has no deadline of its own.
inline constexpr std::chrono::seconds kDialTimeout{30};

struct ReadResult {
  std::vector<uint8_t> data;  // empty on failure
  int64_t n = -1;             // bytes read, -1 on failure
  VekErr err = nullptr;
};

struct WriteResult {
  int64_t n = 0;  // bytes written; -1 when a write failed
  VekErr err = nullptr;
};

// The endpoint interface through which a session reads voice packets without knowing the
// transport. VekTCPNet implements it; so does the call intake's voice endpoint.
class VekNeter {
 public:
  virtual ~VekNeter() = default;
  virtual VekErr Close() = 0;
  virtual VekErr Connect() = 0;
  virtual VekErr Listen() = 0;
  virtual std::optional<VekNetAddr> LocalAddr() const = 0;
  // Returns exactly `size` bytes, or a failure (-1 and an error value).
  virtual ReadResult Read(int64_t size) = 0;
  // Writes every byte of `data`.
  virtual WriteResult Write(std::span<const uint8_t> data) = 0;
};

// The connection holder of a link.
struct VekConn {
  int VEKUDPConn = -1;                  // a UDP connection; never opened by this system
  std::shared_ptr<TCPConn> VEKTCPConn;  // absent until connected or accepted
};

// One TCP link. Used by one task at a time, except that Close and CloseListener may come from
// another task while a Read, Write or Accept is blocked: that call then fails.
class VekTCPNet : public VekNeter {
 public:
  VekTCPNet() = default;
  ~VekTCPNet() override;
  VekTCPNet(const VekTCPNet&) = delete;
  VekTCPNet& operator=(const VekTCPNet&) = delete;

  // For a listening link the address listened on; for an outgoing link the peer dialled.
  std::optional<VekNetAddr> laddr;
  // Stored, never used for dialling or listening.
  std::optional<VekNetAddr> raddr;
  VekConn conn;

  // Listens on laddr (port 0: a port chosen by the system, see ListenerAddr). Without laddr:
  // VEKERRNETResolveAddrError; a failing listen: VEKERRNETListenError with the cause.
  VekErr Listen() override;
  // Waits for one incoming connection and makes it this link's connection (an earlier one is
  // released). Without a listener, or when the listener is closed meanwhile:
  // VEKERRNETAcceptError with the cause.
  VekErr Accept();
  // The same, but the connection becomes a new link of its own (laddr: the listening address,
  // raddr: the peer), so that one listener can serve many connections.
  std::pair<std::unique_ptr<VekTCPNet>, VekErr> AcceptLink();
  // Dials laddr from an address chosen by the system, waiting at most kDialTimeout (the
  // system's own SYN retries end sooner on most hosts). Failure: VEKERRNETConnectError with the
  // cause (resolution errors are passed on).
  VekErr Connect() override;
  // Connect, waiting at most `timeout`.
  VekErr ConnectWithin(std::chrono::milliseconds timeout);
  // Without a connection, or when it is already closed: VEKERRNETNotConnectError.
  VekErr Close() override;
  VekErr CloseListener();
  // Hands the listening descriptor over to the caller, who then owns it (an event loop accepts
  // on it from now on); the link no longer listens. -1 without a listener or while an Accept
  // is using it.
  int ReleaseListener();

  WriteResult Write(std::span<const uint8_t> data) override;
  ReadResult Read(int64_t size) override;
  // Reads into a buffer of `length` bytes (NET_BUFFER_LENGTH when 0 or less) until it is full
  // or the bytes read so far contain `lineEnd`. Returns the whole buffer and the count read.
  ReadResult ReadS(int64_t length, std::string_view lineEnd);

  std::optional<VekNetAddr> LocalAddr() const override;
  std::optional<VekNetAddr> RemoteAddr() const;
  // The address the listener is bound to (its real port after Listen on port 0).
  std::optional<VekNetAddr> ListenerAddr() const;

  // SO_LINGER of the connection. Without a connection: VEKERRNETNotConnectError.
  VekErr SetLinger(int seconds);
  // Deadline at now + `seconds` for reads and writes, reads only, or writes only. Calls past a
  // deadline fail as read or write errors ("i/o timeout"). Without a connection:
  // VEKERRNETNotConnectError.
  VekErr SetDeadline(int64_t seconds);
  VekErr SetReadDeadline(int64_t seconds);
  VekErr SetWriteDeadline(int64_t seconds);
  // The same with any duration (tests shorten the gateway's 180 seconds).
  VekErr SetDeadlineIn(std::chrono::nanoseconds d);

 private:
  std::shared_ptr<TCPConn> listener_;
};

// A link with the given addresses and a fresh connection holder.
std::unique_ptr<VekTCPNet> NewTCP(const VekNetAddr* laddr, const VekNetAddr* raddr);

struct SendResult {
  std::unique_ptr<VekTCPNet> link;  // the open command connection; absent on failure
  int64_t n = -1;                   // bytes written, -1 on failure
  VekErr err = nullptr;
};

// Sends one command record on a new connection to the gateway's command address `laddr`
// (`raddr` is stored only). Linger 1 s; the connect, the record and the audio the caller then
// writes on the returned link must all finish within `deadline`. A connect failure returns
// VEKERRNETConnectError and nothing is retried; a write failure closes the connection.
SendResult SendCallSignal2(const VekNetAddr* laddr, const VekNetAddr* raddr,
                           std::span<const uint8_t> record,
                           std::chrono::milliseconds deadline = kCommandDeadline);

// The same for a record with no audio after it; the connection is released on return.
WriteResult SendByeSignal(const VekNetAddr* laddr, const VekNetAddr* raddr,
                          std::span<const uint8_t> record,
                          std::chrono::milliseconds deadline = kCommandDeadline);

}  // namespace vek
