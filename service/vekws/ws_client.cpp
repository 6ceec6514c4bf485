/*
 * Runs a websocket connection on a thread of its own and feeds it from a queue that callers fill
 * under `mu_`. Callers change only guarded fields and post work to the event loop, whose handlers
 * own the socket, the timers and the connection flags without a lock. Connect leads through
 * resolve, TCP connect and handshake to Connected, which starts the read loop and WriteNext; a
 * read or write error goes to Lost, which schedules another Connect. Close queues the farewell and
 * posts BeginClose, and Finish sets the final state and lets the event loop run out.
 */
#include "vekws/ws_client.h"

#include <fmt/format.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "veklog/veklog.h"
#include "vekws/sockjs_frame.h"

namespace vek {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// A STOMP heart-beat: one line end, as the one string of a SockJS client frame.
constexpr std::string_view kHeartBeat = "[\"\\n\"]";
constexpr std::size_t kLoggedRead = 200;

// A SockJS session id: fresh for every connection, from the characters SockJS clients use.
std::string SessionToken() {
  static constexpr std::string_view kChars = "abcdefghijklmnopqrstuvwxyz0123456789";
  // One generator per thread, seeded on first use, so clients running on their own threads share
  // nothing and need no lock.
  thread_local std::mt19937 rng{std::random_device{}()};
  // Both bounds are inclusive, hence size - 1: the picks run from 0 to 35 for 36 characters.
  std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
  std::string id(8, ' ');
  for (char& c : id) c = kChars[pick(rng)];
  return id;
}

}  // namespace

// Zero or a negative ask means no heart-beat and must return before the floor could raise it. The
// cap is applied last, so it wins if the options cross.
std::chrono::milliseconds HeartBeatInterval(int64_t askedMs, const WSClientOptions& options) {
  if (askedMs <= 0) return 0ms;
  auto asked = std::chrono::milliseconds(askedMs);
  return std::min(std::max(asked, options.heartBeatFloor), options.heartBeatCap);
}

class WSClient::Impl {
 public:
  explicit Impl(WSClientOptions options)
      : o_(std::move(options)),
        work_(asio::make_work_guard(io_)),
        connectDeadline_(io_),
        retry_(io_),
        heartBeat_(io_),
        closeDeadline_(io_),
        resolver_(io_) {}

  ~Impl() { Close({}); }

  // Only the first call has an effect. The thread may enter run() before Connect is posted;
  // `work_` keeps run() from returning in that gap.
  void Start(std::vector<std::string> greeting) {
    {
      std::lock_guard lock(mu_);
      if (started_) return;
      started_ = true;
      greeting_ = std::move(greeting);
    }
    thread_ = std::thread([this] { io_.run(); });
    asio::post(io_, [this] { Connect(); });
  }

  // The connection check comes before the empty check, so an empty message on a closed client
  // reports the missing connection.
  VekErr Write(const std::string& message) {
    {
      std::lock_guard lock(mu_);
      if (!started_ || state_ == State::Failed || state_ == State::Closed || closing_) {
        return VEKERRWEBSOCKETNotConnectError;
      }
      if (message.empty()) return VEKERRInvalidParam;
      // Queued under the same lock as the check above, so Close cannot slip its farewell in
      // between and have an utterance follow it.
      Hold(Held{message, true});
    }
    // WriteNext uses state that belongs to the task, so it is posted, not called. A surplus post
    // does no harm: it returns when a write is under way.
    asio::post(io_, [this] { WriteNext(); });
    return nullptr;
  }

  void Close(std::vector<std::string> farewell) {
    {
      std::unique_lock lock(mu_);
      // A later or concurrent call only waits for the thread. The lock must go first, because the
      // task needs `mu_` to finish.
      if (closeCalled_) {
        lock.unlock();
        Join();
        return;
      }
      closeCalled_ = true;
      // After a failed first connection there is nobody to send to, so the farewell is ignored and
      // only the join remains.
      if (started_ && state_ != State::Failed && state_ != State::Closed) {
        closing_ = true;
        for (auto& m : farewell) {
          // The farewell bypasses Hold, so it never pushes out an utterance, even when the queue
          // is full.
          heldBytes_ += m.size();
          held_.push_back(Held{std::move(m), false});
        }
      }
    }
    bool running;
    {
      std::lock_guard lock(mu_);
      if (!started_) return;
      running = closing_;
    }
    if (running) {
      asio::post(io_, [this] { BeginClose(); });
      std::unique_lock lock(mu_);
      // The task bounds every step itself; this wait is only a last guard.
      cv_.wait_for(lock, o_.connectTimeout + o_.closeTimeout + 2s,
                   [this] { return state_ == State::Closed || state_ == State::Failed; });
    }
    Join();
  }

  State GetState() const {
    std::lock_guard lock(mu_);
    return state_;
  }

  // Tests the state on entry too, so it returns at once when the client is already there.
  bool WaitFor(State state, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return state_ == state; });
  }

  std::string URL() const {
    std::lock_guard lock(mu_);
    return url_;
  }

  int Connections() const {
    std::lock_guard lock(mu_);
    return connections_;
  }

 private:
  struct Held {
    std::string text;
    bool transcript;  // an utterance (counted when lost), not a farewell frame
  };
  // One websocket connection; handlers keep it alive and compare it with `conn_` to know whether
  // they still speak for the current connection.
  struct Conn {
    explicit Conn(asio::io_context& io) : ws(io) {}
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer buffer;
    // Set by the connect deadline, so that ConnectFailed logs "timed out" instead of the error
    // that closing the socket produces.
    bool timedOut = false;
  };

  // --- the queue (under mu_) --------------------------------------------------------------------
  void Hold(Held item) {
    // Drops from the front until the new item fits both limits: with 256 held and a limit of 256,
    // 256 + 1 is too many and one goes. The empty check ends the loop for an item that is larger
    // than `holdBytes` by itself; it is then queued alone.
    while (!held_.empty() &&
           (held_.size() + 1 > o_.holdMessages || heldBytes_ + item.text.size() > o_.holdBytes)) {
      heldBytes_ -= held_.front().text.size();
      held_.pop_front();
      ++dropped_;
    }
    heldBytes_ += item.text.size();
    held_.push_back(std::move(item));
  }

  // Takes the count and zeroes it in one locked step, then logs without the lock, so drops are
  // reported once.
  void ReportDropped() {
    std::size_t dropped;
    {
      std::lock_guard lock(mu_);
      dropped = dropped_;
      dropped_ = 0;
    }
    if (dropped > 0) {
      Log().Printf(LOG_LEVEL_WARN, o_.sessionID,
                   "Agent-assist hold full ({} messages / {} bytes): {} oldest messages dropped",
                   o_.holdMessages, o_.holdBytes, dropped);
    }
  }

  void SetState(State s) {
    std::lock_guard lock(mu_);
    state_ = s;
    cv_.notify_all();
  }

  // --- connecting (on the task) -----------------------------------------------------------------
  std::string NextURL(std::string* target) const {
    std::string path = o_.path;
    if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
    if (path.ends_with("/websocket")) {
      *target = path;
    } else {
      // "/kab/" and "/kab" give the same URL. The remainder is shifted because C++ keeps the sign:
      // 1234 gives 234, 5 gives 005, and -1 gives -1 + 1000 = 999.
      if (path.back() == '/') path.pop_back();
      *target = fmt::format("{}/{:03d}/{}/websocket", path, ((o_.sessionID % 1000) + 1000) % 1000,
                            SessionToken());
    }
    return fmt::format("ws://{}:{}{}", o_.ip, o_.port, *target);
  }

  // Every attempt gets a new Conn. Replacing `conn_` is what makes handlers of an earlier
  // connection recognise themselves as stale.
  void Connect() {
    auto c = std::make_shared<Conn>(io_);
    conn_ = c;
    connected_ = false;
    std::string target;
    std::string url = NextURL(&target);
    {
      std::lock_guard lock(mu_);
      url_ = url;
    }
    connectDeadline_.expires_after(o_.connectTimeout);
    // One timer covers resolve, connect and handshake. It does not report the failure itself:
    // cancelling and closing makes the pending step complete with an error, and that step calls
    // ConnectFailed.
    connectDeadline_.async_wait([this, c](beast::error_code ec) {
      // `connected_` matters when the timer expired just as the handshake completed: its handler
      // may already be queued, and cancel() no longer stops it.
      if (ec || c != conn_ || connected_) return;
      c->timedOut = true;
      resolver_.cancel();
      beast::get_lowest_layer(c->ws).close();
    });
    resolver_.async_resolve(
        o_.ip, std::to_string(o_.port),
        [this, c, target](beast::error_code ec, tcp::resolver::results_type results) {
          if (ec) return ConnectFailed(c, ec);
          beast::get_lowest_layer(c->ws).async_connect(
              results, [this, c, target](beast::error_code ec, const tcp::endpoint&) {
                if (ec) return ConnectFailed(c, ec);
                // Must be set before the handshake, which `handshake_timeout` bounds. The pings
                // keep a quiet but living server from running into `idle_timeout`.
                websocket::stream_base::timeout t{};
                t.handshake_timeout = o_.connectTimeout;
                t.idle_timeout = o_.idleTimeout;
                t.keep_alive_pings = true;
                c->ws.set_option(t);
                c->ws.read_message_max(o_.readLimit);
                c->ws.text(true);
                c->ws.async_handshake(fmt::format("{}:{}", o_.ip, o_.port), target,
                                      [this, c](beast::error_code ec) {
                                        if (ec) return ConnectFailed(c, ec);
                                        Connected(c);
                                      });
              });
        });
  }

  void ConnectFailed(const std::shared_ptr<Conn>& c, beast::error_code ec) {
    if (c != conn_) return;
    connectDeadline_.cancel();
    conn_.reset();
    const std::string cause =
        fmt::format("{}: {}", URL(), c->timedOut ? "timed out" : ec.message());
    State state = GetState();
    // The state leaves Connecting at the first success and never returns to it, so it marks the
    // first attempt, whose failure is final.
    if (state == State::Connecting) {
      // The first connection: the call goes on without the agent-assist server.
      Log().Printf(LOG_LEVEL_ERROR, o_.sessionID, "{} - {}",
                   VEKERRWEBSOCKETConnectFailError->GetMessage(), cause);
      std::size_t lost = 0;
      {
        std::lock_guard lock(mu_);
        // Farewell frames wait in the same queue but are not utterances, so they are left out of
        // the count.
        for (const auto& h : held_) lost += h.transcript ? 1 : 0;
        held_.clear();
        heldBytes_ = 0;
      }
      if (lost > 0) {
        Log().Printf(LOG_LEVEL_WARN, o_.sessionID, "Agent-assist: {} messages lost", lost);
      }
      return Finish(State::Failed);
    }
    // While closing, this was the one last attempt, so no retry follows.
    if (Closing()) return Finish(State::Closed);
    Log().Printf(LOG_LEVEL_WARN, o_.sessionID, "{} - {}: next attempt in {} ms",
                 VEKERRWEBSOCKETConnectFailError->GetMessage(), cause, backoff_.count());
    ScheduleReconnect();
  }

  // Waits the current backoff, then doubles it for the next failure: 500, 1000, 2000, 4000, then
  // 5000 ms with the defaults. Connected resets it.
  void ScheduleReconnect() {
    SetState(State::Reconnecting);
    retry_.expires_after(backoff_);
    backoff_ = std::min(backoff_ * 2, o_.maxBackoff);
    retry_.async_wait([this](beast::error_code ec) {
      // Closing() is tested as well as the error, because an expiry already queued cannot be
      // cancelled; BeginClose makes the last attempt itself, and a second Connect would replace
      // it.
      if (ec || Closing()) return;
      Connect();
    });
  }

  void Connected(const std::shared_ptr<Conn>& c) {
    if (c != conn_) return;
    connectDeadline_.cancel();
    connected_ = true;
    backoff_ = o_.firstBackoff;
    int n;
    {
      std::lock_guard lock(mu_);
      n = ++connections_;
    }
    Log().Printf(LOG_LEVEL_INFO, o_.sessionID, "Agent-assist connected - {}", URL());
    if (n > 1) ReportDropped();  // what the outage cost, before the rest is replayed
    {
      std::lock_guard lock(mu_);
      // Refilled in full for each connection, even if the previous one broke halfway through its
      // greeting, since the server knows nothing of the earlier session.
      greetingLeft_.assign(greeting_.begin(), greeting_.end());
    }
    SetState(State::Connected);
    Read(c);
    WriteNext();
  }

  // --- reading (on the task) --------------------------------------------------------------------
  void Read(const std::shared_ptr<Conn>& c) {
    // The handler starts the next read itself, so there is one read at a time. It ends on an error
    // or when `conn_` has moved on.
    c->ws.async_read(c->buffer, [this, c](beast::error_code ec, std::size_t) {
      if (c != conn_) return;
      if (ec) return Lost(c, VekErr(VEKERRWEBSOCKETReadError, ec.message()));
      std::string text = beast::buffers_to_string(c->buffer.data());
      // async_read appends to the buffer; without this the next message would start with the
      // previous one.
      c->buffer.consume(c->buffer.size());
      OnServerMessage(text);
      Read(c);
    });
  }

  void OnServerMessage(std::string_view text) {
    ServerFrame f = ReadServerFrame(text);
    Log().Printf(LOG_LEVEL_DEBUG2, o_.sessionID, "Agent-assist read: {}",
                 LogText(text, kLoggedRead));
    if (f.stompError) {
      Log().Printf(LOG_LEVEL_WARN, o_.sessionID, "Agent-assist server error - {}",
                   LogText(f.errorText, kLoggedRead));
    }
    if (f.connected) {
      // An ask of 0 also goes through ArmHeartBeat, which then stops a timer set by an earlier
      // CONNECTED frame.
      heartBeatEvery_ = HeartBeatInterval(f.clientHeartBeatMs, o_);
      if (heartBeatEvery_ > 0ms) {
        Log().Printf(LOG_LEVEL_DEBUG2, o_.sessionID, "Agent-assist heart-beat every {} ms",
                     heartBeatEvery_.count());
      }
      ArmHeartBeat();
    }
  }

  // --- writing (on the task) --------------------------------------------------------------------
  void ArmHeartBeat() {
    // Called after each successful write, so the interval restarts and a heart-beat falls due only
    // after that long without one.
    heartBeat_.cancel();
    if (heartBeatEvery_ <= 0ms || !connected_ || Closing()) return;
    heartBeat_.expires_after(heartBeatEvery_);
    heartBeat_.async_wait([this](beast::error_code ec) {
      if (ec || !connected_ || Closing()) return;
      if (writing_) return;  // the write under way counts; its end arms the timer again
      heartBeatDue_ = true;
      WriteNext();
    });
  }

  // Sends one message and is called again by its completion. The order is greeting, then held
  // messages, then a due heart-beat. `writing_` keeps to the one outstanding async_write that a
  // Beast stream allows.
  void WriteNext() {
    auto c = conn_;
    if (!c || !connected_ || writing_) return;
    std::optional<Held> next;
    {
      std::lock_guard lock(mu_);
      if (!greetingLeft_.empty()) {
        next = Held{std::move(greetingLeft_.front()), false};
        greetingLeft_.pop_front();
        inflightIsGreeting_ = true;
      } else if (!held_.empty()) {
        next = std::move(held_.front());
        heldBytes_ -= next->text.size();
        held_.pop_front();
        inflightIsGreeting_ = false;
      }
    }
    if (!next && heartBeatDue_) {
      next = Held{std::string(kHeartBeat), false};
      inflightIsGreeting_ = true;  // not kept when it fails
    }
    // Any message sent now does the work of the heart-beat, so the due one is dropped.
    heartBeatDue_ = false;
    if (!next) {
      // This is how a close ends the draining: once nothing is left to send, the closing handshake
      // starts.
      if (Closing()) CloseSocket(c);
      return;
    }
    writing_ = true;
    // async_write does not copy the text, so it lives in a member until the handler runs, even if
    // the connection is given up meanwhile.
    inflight_ = std::move(*next);
    c->ws.async_write(asio::buffer(inflight_.text), [this, c](beast::error_code ec, std::size_t) {
      writing_ = false;
      if (ec) {
        if (!inflightIsGreeting_) {
          // Goes back to the front, without Hold's limits, so the replay keeps the original order
          // and the failed message is not the one dropped.
          std::lock_guard lock(mu_);
          heldBytes_ += inflight_.text.size();
          held_.push_front(std::move(inflight_));
        }
        // A write of a connection already given up: a newer one may be waiting to write.
        if (c != conn_) return WriteNext();
        Log().Printf(LOG_LEVEL_WARN, o_.sessionID, "{} - {}",
                     VEKERRWEBSOCKETWriteError->GetMessage(), ec.message());
        return Lost(c, VekErr(VEKERRWEBSOCKETWriteError, ec.message()));
      }
      if (c != conn_) return WriteNext();
      ArmHeartBeat();
      WriteNext();
    });
  }

  // --- losing the connection and closing (on the task) -------------------------------------------
  void Lost(const std::shared_ptr<Conn>& c, const VekErr& why) {
    // The read and the write can both fail on the same break. The first to arrive resets `conn_`,
    // so the second stops here and only one reconnect is scheduled.
    if (c != conn_) return;
    conn_.reset();
    connected_ = false;
    heartBeat_.cancel();
    heartBeatEvery_ = 0ms;
    beast::error_code ignored;
    beast::get_lowest_layer(c->ws).socket().close(ignored);
    if (Closing()) {
      // Once the close handshake has begun, a failing read or write just means the end, so no new
      // connection is made.
      if (closeSent_) return Finish(State::Closed);
      // One last attempt to deliver what is held.
      return Connect();
    }
    Log().Printf(LOG_LEVEL_WARN, o_.sessionID,
                 "Agent-assist connection lost - {}-{}: reconnecting in {} ms", why.GetMessage(),
                 why.Cause(), backoff_.count());
    ScheduleReconnect();
  }

  bool Closing() const {
    std::lock_guard lock(mu_);
    return closing_;
  }

  void BeginClose() {
    heartBeat_.cancel();
    // With a connection up, only the drain and close are bounded (2000 ms by default); otherwise
    // the last attempt gets its time too, 2000 + 3000 = 5000 ms.
    closeDeadline_.expires_after(o_.closeTimeout +
                                 (connected_ ? std::chrono::milliseconds(0) : o_.connectTimeout));
    closeDeadline_.async_wait([this](beast::error_code ec) {
      if (ec) return;
      // The server takes too long: whatever is still held is lost.
      resolver_.cancel();
      if (conn_) beast::get_lowest_layer(conn_->ws).close();
      Finish(State::Closed);
    });
    if (connected_) return WriteNext();  // drains the queue, then closes
    if (conn_) return;                   // a connection attempt is under way
    retry_.cancel();
    Connect();  // the last attempt
  }

  void CloseSocket(const std::shared_ptr<Conn>& c) {
    // Several posted WriteNext calls can find the queue empty, but the close frame may be sent
    // only once.
    if (closeSent_) return;
    closeSent_ = true;
    c->ws.async_close(websocket::close_code::normal, [this, c](beast::error_code ec) {
      if (ec && ec != websocket::error::closed) {
        Log().Printf(LOG_LEVEL_WARN, o_.sessionID, "{} - {}", VEKERRWEBSOCKETNotClose->GetMessage(),
                     ec.message());
      }
      beast::error_code ignored;
      beast::get_lowest_layer(c->ws).socket().close(ignored);
      Finish(State::Closed);
    });
  }

  void Finish(State final) {
    // The deadline, the close handler and Lost can each arrive here; the first one decides the
    // final state.
    if (finished_) return;
    finished_ = true;
    connectDeadline_.cancel();
    retry_.cancel();
    heartBeat_.cancel();
    closeDeadline_.cancel();
    resolver_.cancel();
    if (conn_) {
      beast::error_code ignored;
      beast::get_lowest_layer(conn_->ws).socket().close(ignored);
      conn_.reset();
    }
    connected_ = false;
    if (final == State::Closed) {
      ReportDropped();
      std::size_t lost = 0;
      {
        std::lock_guard lock(mu_);
        for (const auto& h : held_) lost += h.transcript ? 1 : 0;
        // A message still being written has left `held_`, so it is counted on its own. Greeting
        // and heart-beat texts are not marked as transcript.
        if (writing_ && inflight_.transcript) ++lost;
        held_.clear();
        heldBytes_ = 0;
      }
      if (lost > 0) {
        Log().Printf(LOG_LEVEL_WARN, o_.sessionID, "Agent-assist: {} messages lost at call end",
                     lost);
      }
    }
    // Set after the log lines and the clearing, so whoever waits for the final state finds both
    // done.
    SetState(final);
    // Nothing new is started from here on: the task ends once the pending handlers have run.
    work_.reset();
  }

  void Join() {
    // A thread cannot join itself, and joinable() turns false after the first join, which makes
    // repeated calls harmless.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }

  // Declared first because `backoff_` is initialised from it; being const, it is read from both
  // threads without the lock.
  const WSClientOptions o_;
  // Must precede the work guard, timers and resolver, which are built on it and have to be
  // destroyed before it.
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::steady_timer connectDeadline_;
  asio::steady_timer retry_;
  asio::steady_timer heartBeat_;
  asio::steady_timer closeDeadline_;
  tcp::resolver resolver_;
  std::thread thread_;

  // The task's own state.
  std::shared_ptr<Conn> conn_;
  bool connected_ = false;
  bool writing_ = false;
  bool heartBeatDue_ = false;
  bool inflightIsGreeting_ = false;
  bool closeSent_ = false;
  bool finished_ = false;
  Held inflight_{};
  std::chrono::milliseconds heartBeatEvery_{0};
  std::chrono::milliseconds backoff_{o_.firstBackoff};

  // Shared with the callers, under mu_.
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool started_ = false;
  bool closeCalled_ = false;
  bool closing_ = false;
  // Also the value before Start, which is why Write tests `started_` separately.
  State state_ = State::Connecting;
  std::vector<std::string> greeting_;
  std::deque<std::string> greetingLeft_;
  std::deque<Held> held_;
  std::size_t heldBytes_ = 0;
  std::size_t dropped_ = 0;
  std::string url_;
  int connections_ = 0;
};

WSClient::WSClient(WSClientOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares that class.
WSClient::~WSClient() = default;
void WSClient::Start(std::vector<std::string> greeting) { impl_->Start(std::move(greeting)); }
VekErr WSClient::Write(const std::string& message) { return impl_->Write(message); }
void WSClient::Close(std::vector<std::string> farewell) { impl_->Close(std::move(farewell)); }
WSClient::State WSClient::GetState() const { return impl_->GetState(); }
bool WSClient::WaitFor(State state, std::chrono::milliseconds timeout) const {
  return impl_->WaitFor(state, timeout);
}
std::string WSClient::URL() const { return impl_->URL(); }
int WSClient::Connections() const { return impl_->Connections(); }

}  // namespace vek
