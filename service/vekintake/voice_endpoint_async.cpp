// The voice endpoint read on the call event loop: the connection's descriptor moves to a lane of
// the loop, which reads what the socket has and hands the voice task whole packets. Everything
// of one endpoint runs on its one lane, in order.
//
// The cost of a packet is mostly the kernel's: the reader takes all a connection has (up to
// kReadPackets packets) in one recv, and reads again only when the lane's poller says there is
// more (LanePoller: no read that finds nothing, no epoll_ctl per wait); the packets go to the
// streaming sink straight from the buffer, with no allocation, lock or posted handler per packet.
// The lane's thread gathers its wake-ups (RunLane in event_loop.cpp).
#include <fmt/format.h>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <system_error>

#include "vekintake/voice_endpoint.h"
#include "vekloop/event_loop_asio.h"
#include "vekloop/lane_poller.h"

namespace vek {

namespace asio = boost::asio;

namespace {
// One read takes what the gateway sent since the last one, up to this many 340-byte packets (a
// lane that fell behind catches up in one read per connection).
constexpr std::size_t kReadPackets = 16;
constexpr std::size_t kReadRoom = kReadPackets * 340;

}  // namespace

struct VoiceEndpoint::AsyncReader : LanePoller::Watcher, std::enable_shared_from_this<AsyncReader> {
  using Clock = std::chrono::steady_clock;
  using Next = VoicePacketSink::Next;

  AsyncReader(EventLoop& loop, std::size_t lane, std::chrono::milliseconds idle)
      : loop(loop),
        lane(lane),
        io(LaneContext(loop, lane)),
        idleTimer(io),
        idle(idle),
        buf(kReadRoom) {}
  ~AsyncReader() override {
    if (fd >= 0) ::close(fd);  // the lane went away with the connection still open
  }

  // --- on the lane ---------------------------------------------------------------------------
  // Reads asked for while one is waiting (two voice tasks on one endpoint) are served in turn.
  void Request(std::size_t size, ReadHandler handler) {
    queued.emplace_back(size, std::move(handler));
    StartWanting();
    Pump();
  }

  void Stream(std::size_t size, std::shared_ptr<VoicePacketSink> newSink) {
    if (sink) {
      // The newest voice task takes the endpoint; the other one ends as soon as it may be told.
      if (paused) {
        retired.push_back(std::move(sink));
      } else {
        std::shared_ptr<VoicePacketSink> old = std::move(sink);
        old->OnVoiceEnd(TakenOver());
      }
    }
    sink = std::move(newSink);
    sinkSize = size;
    paused = false;
    StartWanting();
    Pump();
  }

  void Resume(const VoicePacketSink* who) {
    if (sink && sink.get() == who) {
      if (!paused) return;
      paused = false;
      StartWanting();
      return Pump();
    }
    auto it = std::find_if(retired.begin(), retired.end(),
                           [who](const auto& s) { return s.get() == who; });
    if (it == retired.end()) return;
    std::shared_ptr<VoicePacketSink> old = std::move(*it);
    retired.erase(it);
    old->OnVoiceEnd(TakenOver());
  }

  void Attach(int conn, std::vector<uint8_t> first, std::shared_ptr<void> connSlot) {
    if (failed.load()) {
      if (conn >= 0) ::close(conn);
      return;
    }
    slot = std::move(connSlot);
    if (conn < 0) return Fail("voice read: the voice connection could not be handed over");
    if (!LanePoller::Of(loop, lane).Watch(conn, shared_from_this())) {
      const int err = errno;
      ::close(conn);
      return Fail("voice read: " + std::system_category().message(err));
    }
    fd = conn;
    Append(first);
    attached = true;
    mayHaveMore = true;  // bytes may have come before the watch began
    lastData = Clock::now();
    Pump();
  }

  // The poller: new bytes (or the end) on the connection.
  void OnReadable() override {
    mayHaveMore = true;
    Pump();
  }

  void Fail(std::string why) {
    MarkFailed(std::move(why));
    Pump();
  }

  // Fails every read from now on (Pump tells whoever asks) and closes the connection.
  void MarkFailed(std::string why) {
    if (!failed.exchange(true)) failWhy = std::move(why);
    slot.reset();  // its place under the cap is free as the connection closes
    if (fd >= 0) {
      LanePoller::Of(loop, lane).Forget(fd);
      ::close(fd);
      fd = -1;
    }
    idleTimer.cancel();
  }

  // The size of the next piece someone asks for: the streaming sink's packet unless it paused,
  // else the oldest read asked for; 0 when nobody asks (the bytes wait in the connection).
  std::size_t Wanted() const {
    if (sink) return paused ? 0 : sinkSize;
    return queued.empty() ? 0 : queued.front().first;
  }

  // Hands over what is asked for while it is there, reads when it is not, waits when the socket
  // has nothing.
  void Pump() {
    for (;;) {
      if (failed.load()) {
        if (TellEnd()) continue;
        return;
      }
      const std::size_t want = Wanted();
      if (want == 0) return;
      if (end - begin >= want) {
        Deliver(want);
        continue;
      }
      if (!attached || !ReadSome(want)) return;  // the poller tells when bytes come
    }
  }

  // Gives the next `want` bytes to whoever asked for them.
  void Deliver(std::size_t want) {
    std::span<const uint8_t> bytes(buf.data() + begin, want);
    begin += want;
    if (sink) {
      const Next next = sink->OnVoicePacket(bytes);
      if (next == Next::kPause) paused = true;
      if (next == Next::kStop) sink.reset();
    } else {
      ReadHandler h = std::move(queued.front().second);
      queued.pop_front();
      h(bytes, nullptr);  // a next ReadAsync is posted, so the bytes stay put until h returns
    }
    if (begin == end) begin = end = 0;
  }

  // Tells the one who asks for bytes now that there will be none. False when nobody asks.
  bool TellEnd() {
    VekErr err(VEKERRNETReadError, failWhy);
    if (sink) {
      if (paused) return false;  // told when it resumes: its worker may still be acting
      std::shared_ptr<VoicePacketSink> s = std::move(sink);
      s->OnVoiceEnd(err);
      return true;
    }
    if (queued.empty()) return false;
    ReadHandler h = std::move(queued.front().second);
    queued.pop_front();
    h({}, err);
    return true;
  }

  // One recv of what the socket has, into the room after the held bytes. False when it is
  // known to have nothing (a read came short or found nothing since its last readiness).
  bool ReadSome(std::size_t want) {
    if (!mayHaveMore) return false;
    if (begin > 0) {
      std::memmove(buf.data(), buf.data() + begin, end - begin);
      end -= begin;
      begin = 0;
    }
    if (buf.size() < want) buf.resize(want);
    const std::size_t room = buf.size() - end;
    ssize_t n;
    do {
      n = ::recv(fd, buf.data() + end, room, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
      end += static_cast<std::size_t>(n);
      mayHaveMore = static_cast<std::size_t>(n) == room;  // a short read took all there was
      lastData = Clock::now();
      return true;
    }
    if (n == 0) {
      MarkFailed("EOF");
      return true;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      mayHaveMore = false;
      return false;
    }
    MarkFailed("voice read: " + std::system_category().message(errno));
    return true;
  }

  void Append(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return;  // nothing read ahead (memcpy must not see a null source)
    if (buf.size() - end < bytes.size()) buf.resize(end + bytes.size());
    std::memcpy(buf.data() + end, bytes.data(), bytes.size());
    end += bytes.size();
  }

  static VekErr TakenOver() {
    return VekErr(VEKERRNETReadError, "voice read: another voice task took the voice endpoint");
  }

  // Someone asks for bytes from now on: the idle time counts from here.
  void StartWanting() {
    wantSince = Clock::now();
    if (!timerArmed && !failed.load()) ArmIdle(wantSince + idle);
  }

  // One timer per endpoint, moved on only when it expires: a packet costs no timer work.
  void ArmIdle(Clock::time_point at) {
    timerArmed = true;
    idleTimer.expires_at(at);
    idleTimer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      self->timerArmed = false;
      if (ec || self->failed.load()) return;
      self->OnIdleCheck();
    });
  }

  void OnIdleCheck() {
    const auto now = Clock::now();
    if (Wanted() == 0) return ArmIdle(now + idle);  // nothing asked for (a recognition runs)
    const auto since = attached ? std::max(lastData, wantSince) : wantSince;
    if (now - since < idle) return ArmIdle(since + idle);
    Fail(attached ? fmt::format("voice read: no voice for {} ms", idle.count())
                  : fmt::format("voice read: no voice connection within {} ms", idle.count()));
  }

  EventLoop& loop;
  const std::size_t lane;
  asio::io_context& io;  // the lane's
  int fd = -1;           // the connection, once attached (closed when the reader fails)
  asio::steady_timer idleTimer;
  const std::chrono::milliseconds idle;
  std::vector<uint8_t> buf;
  std::size_t begin = 0, end = 0;
  std::deque<std::pair<std::size_t, ReadHandler>> queued;
  std::shared_ptr<VoicePacketSink> sink;  // the streaming voice task, if any
  std::size_t sinkSize = 0;
  bool paused = false;
  std::vector<std::shared_ptr<VoicePacketSink>> retired;  // taken over while paused
  bool attached = false;
  bool mayHaveMore = false;  // bytes may wait in the socket: read before waiting for the poller
  bool timerArmed = false;
  Clock::time_point lastData{}, wantSince{};
  std::string failWhy;
  std::shared_ptr<void> slot;       // the connection's place under the voice listener's cap
  std::atomic<bool> failed{false};  // also read by the endpoint, under its lock
};

std::shared_ptr<VoiceEndpoint::AsyncReader> VoiceEndpoint::Reader() {
  std::lock_guard lock(mu_);
  if (!async_) {
    EventLoop& loop = CallEventLoop();
    async_ = std::make_shared<AsyncReader>(loop, loop.LaneFor(LaneKey()), idle_);
    if (closed_) {
      StopReader();
    } else if (link_) {
      HandOver();
    }
  }
  return async_;
}

void VoiceEndpoint::ReadAsync(std::size_t size, ReadHandler done) {
  std::shared_ptr<AsyncReader> reader = Reader();
  asio::post(reader->io, [reader, size, done = std::move(done)]() mutable {
    reader->Request(size, std::move(done));
  });
}

void VoiceEndpoint::StreamPackets(std::size_t size, std::shared_ptr<VoicePacketSink> sink) {
  std::shared_ptr<AsyncReader> reader = Reader();
  asio::post(reader->io, [reader, size, sink = std::move(sink)]() mutable {
    reader->Stream(size, std::move(sink));
  });
}

void VoiceEndpoint::ResumePackets(const VoicePacketSink& sink) {
  std::shared_ptr<AsyncReader> reader = Reader();
  asio::post(reader->io, [reader, who = &sink] { reader->Resume(who); });
}

void VoiceEndpoint::HandOver() {
  int fd = link_->conn.VEKTCPConn ? link_->conn.VEKTCPConn->Release() : -1;
  link_.reset();
  asio::post(async_->io,
             [reader = async_, fd, first = std::move(pending_), slot = std::move(slot_)]() mutable {
               reader->Attach(fd, std::move(first), std::move(slot));
             });
  pending_.clear();
  slot_.reset();
}

void VoiceEndpoint::StopReader() {
  asio::post(async_->io, [reader = async_] { reader->Fail("voice read: voice endpoint closed"); });
}

bool VoiceEndpoint::GaveUp() const { return async_ && async_->failed.load(); }

}  // namespace vek
