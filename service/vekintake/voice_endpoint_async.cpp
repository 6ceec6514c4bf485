// The voice endpoint read on the call event loop: the connection's descriptor moves to a lane of
// the loop, which reads what the socket has and hands the voice task whole packets. Everything
// of one endpoint runs on its one lane, in order.
#include <fmt/format.h>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>

#include "vekintake/voice_endpoint.h"
#include "vekloop/event_loop_asio.h"

namespace vek {

namespace asio = boost::asio;

namespace {
// Room for a few packets: one read takes what the gateway sent since the last one.
constexpr std::size_t kReadRoom = 4 * 340;
}  // namespace

struct VoiceEndpoint::AsyncReader : std::enable_shared_from_this<AsyncReader> {
  using Clock = std::chrono::steady_clock;

  AsyncReader(asio::io_context& io, std::chrono::milliseconds idle)
      : stream(io), idleTimer(io), idle(idle), buf(kReadRoom) {}

  // --- on the lane ---------------------------------------------------------------------------
  // Reads asked for while one is waiting (two voice tasks on one endpoint) are served in turn.
  void Request(std::size_t size, ReadHandler handler) {
    queued.emplace_back(size, std::move(handler));
    if (!timerArmed) ArmIdle(Clock::now() + idle);
    Pump();
  }

  void Attach(int fd, std::vector<uint8_t> first, std::shared_ptr<void> connSlot) {
    if (failed.load()) {
      if (fd >= 0) ::close(fd);
      return;
    }
    slot = std::move(connSlot);
    if (fd < 0) return Fail("voice read: the voice connection could not be handed over");
    boost::system::error_code ec;
    stream.assign(fd, ec);
    if (ec) {
      ::close(fd);
      return Fail("voice read: " + ec.message());
    }
    Append(first);
    attached = true;
    lastData = Clock::now();
    Pump();
  }

  void Fail(std::string why) {
    if (!failed.exchange(true)) failWhy = std::move(why);
    boost::system::error_code ignored;
    slot.reset();  // its place under the cap is free as the connection closes
    if (stream.is_open()) stream.close(ignored);  // ends a read in flight
    idleTimer.cancel();
    Pump();
  }

  // Hands over what is asked for when it is there, reads more when it is not.
  void Pump() {
    if (want == 0) {
      if (queued.empty()) return;
      want = queued.front().first;
      done = std::move(queued.front().second);
      queued.pop_front();
      wantSince = Clock::now();
    }
    if (failed.load()) {
      if (reading) return;  // the aborted read comes back first
      want = 0;
      ReadHandler h = std::move(done);
      h({}, VekErr(VEKERRNETReadError, failWhy));
      return Pump();  // the next waiting read fails too
    }
    if (end - begin >= want) {
      ReadHandler h = std::move(done);
      std::span<const uint8_t> bytes(buf.data() + begin, want);
      begin += want;
      want = 0;
      h(bytes, nullptr);  // a next ReadAsync is posted, so the bytes stay put until h returns
      return Pump();
    }
    if (!attached || reading) return;
    if (begin > 0) {
      std::memmove(buf.data(), buf.data() + begin, end - begin);
      end -= begin;
      begin = 0;
    }
    if (buf.size() < want) buf.resize(want);
    reading = true;
    stream.async_read_some(asio::buffer(buf.data() + end, buf.size() - end),
                           [self = shared_from_this()](const boost::system::error_code& ec,
                                                       std::size_t n) { self->OnRead(ec, n); });
  }

  void OnRead(const boost::system::error_code& ec, std::size_t n) {
    reading = false;
    if (ec) {
      Fail(ec == asio::error::eof ? std::string("EOF") : "voice read: " + ec.message());
      return;
    }
    end += n;
    lastData = Clock::now();
    Pump();
  }

  void Append(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return;  // nothing read ahead (memcpy must not see a null source)
    if (buf.size() - end < bytes.size()) buf.resize(end + bytes.size());
    std::memcpy(buf.data() + end, bytes.data(), bytes.size());
    end += bytes.size();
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
    if (want == 0) return ArmIdle(now + idle);  // nothing asked for (a recognition runs)
    const auto since = attached ? std::max(lastData, wantSince) : wantSince;
    if (now - since < idle) return ArmIdle(since + idle);
    Fail(attached ? fmt::format("voice read: no voice for {} ms", idle.count())
                  : fmt::format("voice read: no voice connection within {} ms", idle.count()));
  }

  asio::posix::stream_descriptor stream;
  asio::steady_timer idleTimer;
  const std::chrono::milliseconds idle;
  std::vector<uint8_t> buf;
  std::size_t begin = 0, end = 0;
  std::size_t want = 0;  // the read being served, 0 when none
  ReadHandler done;
  std::deque<std::pair<std::size_t, ReadHandler>> queued;
  bool attached = false;
  bool reading = false;
  bool timerArmed = false;
  Clock::time_point lastData{}, wantSince{};
  std::string failWhy;
  std::shared_ptr<void> slot;       // the connection's place under the voice listener's cap
  std::atomic<bool> failed{false};  // also read by the endpoint, under its lock
};

void VoiceEndpoint::ReadAsync(std::size_t size, ReadHandler done) {
  std::shared_ptr<AsyncReader> reader;
  {
    std::lock_guard lock(mu_);
    if (!async_) {
      EventLoop& loop = CallEventLoop();
      async_ = std::make_shared<AsyncReader>(LaneContext(loop, loop.NextLane()), idle_);
      if (closed_) {
        StopReader();
      } else if (link_) {
        HandOver();
      }
    }
    reader = async_;
  }
  asio::post(reader->stream.get_executor(), [reader, size, done = std::move(done)]() mutable {
    reader->Request(size, std::move(done));
  });
}

void VoiceEndpoint::HandOver() {
  int fd = link_->conn.VEKTCPConn ? link_->conn.VEKTCPConn->Release() : -1;
  link_.reset();
  asio::post(async_->stream.get_executor(),
             [reader = async_, fd, first = std::move(pending_), slot = std::move(slot_)]() mutable {
               reader->Attach(fd, std::move(first), std::move(slot));
             });
  pending_.clear();
  slot_.reset();
}

void VoiceEndpoint::StopReader() {
  asio::post(async_->stream.get_executor(),
             [reader = async_] { reader->Fail("voice read: voice endpoint closed"); });
}

bool VoiceEndpoint::GaveUp() const { return async_ && async_->failed.load(); }

}  // namespace vek
