#include "vekhttpserver/http_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "vekhttpserver/http_answer.h"
#include "veklog/panic.h"
#include "veklog/veklog.h"
#include "vekutil/usable_cores.h"

namespace vek {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// A handler that throws ends its request; the fault is written down so that it can be found.
void LogHandlerFault(const HttpRequest& r, std::exception_ptr fault) {
  std::string what = "unknown exception";
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  LogPanic(-1, LogText("HTTP handler of " + r.method + " " + r.path + " failed: " + what));
}

constexpr std::size_t kFirstRead = 4096;
// At most this many answers to pipelined requests, or about this many bytes, go in one write.
constexpr int kGatherAnswers = 16;
constexpr std::size_t kGatherBytes = 64 * 1024;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

class Session;
using Clock = std::chrono::steady_clock;

// The connections of one I/O thread that wait for the first bytes of their next request, in the
// order they began to wait. Changed by its own thread on every request, so the lock is one that
// nobody else takes but the accepting thread at the cap: no wait, no allocation per request.
struct IdleList {
  std::mutex mu;
  Session* head = nullptr;  // waiting longest
  Session* tail = nullptr;
  int size = 0;
};

// The connections of one server, for its cap: how many are open, and, per I/O thread, those
// waiting for their next request.
struct Connections {
  explicit Connections(std::size_t threads) {
    for (std::size_t i = 0; i < threads; ++i) idle.push_back(std::make_unique<IdleList>());
  }
  std::atomic<int> open{0};
  std::vector<std::unique_ptr<IdleList>> idle;  // one per I/O thread
};

// What every connection of one server shares.
struct Shared {
  const Router& router;
  const HttpServerOptions& options;
  asio::thread_pool& pool;
  const std::atomic<bool>& stopping;
};

// A streamed answer's connection: a blocking descriptor of its own, written from the pool, each
// write bounded by the write time-out.
class FdStream final : public HttpStream {
 public:
  FdStream(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}
  ~FdStream() override { ::close(fd_); }
  bool Write(std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  bool Stopping() const override { return stopping_.load(); }

 private:
  int fd_;
  const std::atomic<bool>& stopping_;
};

// One client connection. It lives on one I/O thread's context (no strand needed): reading,
// inline handlers and writing all run there; a pooled handler runs on the pool while the
// connection waits, and its answer is handed back to the connection's context.
//
// Its time limits share one timer that is re-armed lazily: a request moves only the deadline
// (a clock read), and the timer, when it fires early, waits again for the deadline that has
// moved on. So a keep-alive request costs no timer operation at all.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // `connections` has counted this connection as open already; `idle` is the list of its I/O
  // thread.
  Session(tcp::socket socket, const Shared& shared, Connections& connections, IdleList& idle)
      : socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        shared_(shared),
        connections_(connections),
        idle_(idle) {
    beast::error_code ec;
    socket_.non_blocking(true, ec);  // the direct write below must never wait
    auto ep = socket_.remote_endpoint(ec);
    if (!ec) request_.remoteAddr = ep.address().to_string() + ":" + std::to_string(ep.port());
  }
  ~Session() {
    {
      std::lock_guard lock(idle_.mu);
      if (listed_) Unlink();
    }
    connections_.open.fetch_sub(1);
  }

  void Start() { DoRead(); }

  // Takes the connection that has waited longest for its next request, over every I/O thread,
  // off its list (the accepting thread, at the cap). Nothing when none waits; an expired pointer
  // for one that is closing already (its place is coming free).
  static std::optional<std::weak_ptr<Session>> TakeOldestIdle(Connections& connections) {
    std::vector<std::unique_lock<std::mutex>> locks;  // always taken in the same order
    for (auto& list : connections.idle) locks.emplace_back(list->mu);
    Session* oldest = nullptr;
    for (auto& list : connections.idle) {
      Session* head = list->head;
      if (head && (!oldest || head->idleSince_ < oldest->idleSince_)) oldest = head;
    }
    if (!oldest) return std::nullopt;
    oldest->Unlink();
    // A connection whose destructor waits for its list's lock gives an expired pointer.
    return oldest->weak_from_this();
  }

  // Makes room at the cap (posted to the connection's thread): a connection still waiting for its
  // next request is closed; one whose request has begun meanwhile goes on.
  static void MakeRoom(std::weak_ptr<Session> weak) {
    std::shared_ptr<Session> self = weak.lock();
    if (!self) return;
    asio::post(self->socket_.get_executor(), [self] {
      if (self->evicted_ || !self->waitingFirst_) return;
      self->evicted_ = true;
      self->Close();
    });
  }

 private:
  // The connection waits for the first bytes of a request: it may give way to a new connection.
  void MarkIdle(Clock::time_point now) {
    waitingFirst_ = true;
    std::lock_guard lock(idle_.mu);
    idleSince_ = now;
    idlePrev_ = idle_.tail;
    idleNext_ = nullptr;
    (idle_.tail ? idle_.tail->idleNext_ : idle_.head) = this;
    idle_.tail = this;
    ++idle_.size;
    listed_ = true;
  }
  void MarkBusy() {
    waitingFirst_ = false;
    std::lock_guard lock(idle_.mu);
    if (listed_) Unlink();
  }
  void Unlink() {  // under idle_.mu
    (idlePrev_ ? idlePrev_->idleNext_ : idle_.head) = idleNext_;
    (idleNext_ ? idleNext_->idlePrev_ : idle_.tail) = idlePrev_;
    idlePrev_ = idleNext_ = nullptr;
    --idle_.size;
    listed_ = false;
  }

  // The connection is closed at `at` unless the deadline moves before then.
  void ExpireAt(Clock::time_point at) {
    deadline_ = at;
    if (!timerSet_ || at < timerAt_) Arm(at);
  }
  void ExpireNever() { deadline_ = Clock::time_point::max(); }
  void Arm(Clock::time_point at) {
    timerSet_ = true;
    timerAt_ = at;
    timer_.expires_at(at);
    timer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
      if (ec) return;  // re-armed or cancelled
      if (auto self = weak.lock()) self->OnTimer();
    });
  }
  void OnTimer() {
    timerSet_ = false;
    if (closed_ || deadline_ == Clock::time_point::max()) return;
    if (Clock::now() >= deadline_) return Close();  // what waits on the socket ends
    Arm(deadline_);
  }

  // Waits for the first bytes of the next request (keep-alive idle limit), then gives the whole
  // request, head and body, the request limit: a client that trickles bytes is cut off.
  void DoRead() {
    if (closed_) return;
    NewParser();
    if (buffer_.size() > 0) return Parse();  // a pipelined request is already here
    const Clock::time_point now = Clock::now();
    ExpireAt(now + shared_.options.idleTimeout);
    MarkIdle(now);
    socket_.async_read_some(buffer_.prepare(kFirstRead),
                            beast::bind_front_handler(&Session::OnFirstBytes, shared_from_this()));
  }

  void OnFirstBytes(beast::error_code ec, std::size_t n) {
    MarkBusy();
    if (ec || evicted_ || closed_) return Close();
    buffer_.commit(n);
    Parse();
  }

  void NewParser() {
    parser_.emplace();
    parser_->body_limit(shared_.options.bodyLimit);
    parser_->eager(true);
  }

  // Feeds what has arrived to the parser: false with `ec` set when the request is malformed.
  bool Feed(beast::error_code& ec) {
    while (buffer_.size() > 0 && !parser_->is_done()) {
      std::size_t used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec == http::error::need_more) {
        ec = {};
        break;
      }
      if (ec) return false;
      if (used == 0) break;
    }
    return true;
  }

  // Feeds what has arrived to the parser. A request that came whole (the usual case) is served at
  // once; otherwise the rest is read within the request limit.
  void Parse() {
    beast::error_code ec;
    if (!Feed(ec)) return OnRead(ec, 0);
    if (parser_->is_done()) return OnRead({}, 0);
    ReadRest();
  }

  // The request has begun but is not all here: the rest comes within the request limit.
  void ReadRest() {
    ExpireAt(Clock::now() + shared_.options.requestTimeout);
    if (!parser_->is_header_done()) {
      http::async_read_header(socket_, buffer_, *parser_,
                              beast::bind_front_handler(&Session::OnHead, shared_from_this()));
      return;
    }
    OnHead({}, 0);
  }

  void OnHead(beast::error_code ec, std::size_t n) {
    if (ec || parser_->is_done()) return OnRead(ec, n);
    // A client that waits for leave to send its body gets it at once.
    auto& head = parser_->get();
    if (head.version() >= 11 && beast::iequals(head[http::field::expect], "100-continue")) {
      asio::async_write(socket_, asio::buffer(kContinue),
                        [self = shared_from_this()](beast::error_code wec, std::size_t) {
                          if (wec) return self->Close();
                          self->ReadBody();
                        });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    http::async_read(socket_, buffer_, *parser_,
                     beast::bind_front_handler(&Session::OnRead, shared_from_this()));
  }

  void OnRead(beast::error_code ec, std::size_t) {
    if (closed_) return;
    if (ec == http::error::body_limit) return ReplyError(413, "request body too large\n");
    if (ec == http::error::end_of_stream || ec == asio::error::eof ||
        ec == asio::error::connection_reset || ec == asio::error::operation_aborted) {
      return Close();
    }
    if (ec) return ReplyError(400, "400 Bad Request\n");

    keepAlive_ = parser_->get().keep_alive();
    TakeRequest();
    const Router::Route* route = shared_.router.Find(request_.method, request_.path);
    if (!route || route->dispatch == Dispatch::Inline) {
      RunHandler(route);
      return Reply();
    }
    // Answers gathered before it go now rather than wait for the handler.
    if (!wire_.empty()) return Flush(Then::kPool, route);
    ToPool(route);
  }

  void ToPool(const Router::Route* route) {
    ExpireNever();  // the handler may take its time; the write has its own limit
    asio::post(shared_.pool, [self = shared_from_this(), route] {
      self->RunHandler(route);
      asio::post(self->socket_.get_executor(), [self] { self->Reply(); });
    });
  }

  // Moves the parsed request into the connection's request record. The record's texts keep their
  // storage from request to request; the body is taken over from the parser.
  void TakeRequest() {
    auto& msg = parser_->get();
    HttpRequest& r = request_;
    r.method.assign(msg.method_string());
    std::string_view target = msg.target();
    r.target.assign(target);
    auto q = target.find('?');
    r.path.assign(target.substr(0, q));
    if (q == std::string_view::npos) {
      r.query.clear();
    } else {
      r.query.assign(target.substr(q + 1));
    }
    r.proto.assign(msg.version() == 10 ? "HTTP/1.0" : "HTTP/1.1");
    std::size_t count = 0;
    for (auto it = msg.begin(); it != msg.end(); ++it) ++count;
    r.headers.resize(count);
    std::size_t i = 0;
    for (const auto& field : msg) {
      r.headers[i].first.assign(field.name_string());
      r.headers[i].second.assign(field.value());
      ++i;
    }
    r.body = std::move(msg.body());
    r.contentLength.reset();
    if (!parser_->chunked() && parser_->content_length())
      r.contentLength = *parser_->content_length();
  }

  void RunHandler(const Router::Route* route) {
    answer_ = HttpResponse{};
    try {
      if (route) {
        route->handler(answer_, request_);
      } else {
        Router::NotFound(answer_);
      }
    } catch (...) {
      answer_.abandon = true;  // a failing handler ends its request without an answer
      LogHandlerFault(request_, std::current_exception());
    }
  }

  void ReplyError(int status, std::string body) {
    answer_ = HttpResponse{};
    answer_.status = status;
    answer_.SetHeader("Content-Type", "text/plain; charset=utf-8");
    answer_.SetHeader("Connection", "close");
    answer_.body = std::move(body);
    keepAlive_ = false;
    Reply();
  }

  // The head goes now; the stream runs on the pool on a descriptor of its own, and this
  // connection's socket is closed without a shutdown (the stream's descriptor keeps it open).
  void StartStream() {
    std::string head = "HTTP/1.1 " + std::to_string(answer_.status) + " " +
                       (answer_.status == 200 ? "OK" : "Status") + "\r\n";
    for (const auto& [name, value] : answer_.headers) head += name + ": " + value + "\r\n";
    head += "Cache-Control: no-cache\r\nConnection: close\r\n\r\n";
    int fd = ::fcntl(socket_.native_handle(), F_DUPFD_CLOEXEC, 0);
    closed_ = true;
    timer_.cancel();
    beast::error_code ec;
    socket_.close(ec);
    if (fd < 0) return;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    auto ms = shared_.options.writeTimeout.count();
    timeval limit{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    auto stream = std::make_shared<FdStream>(fd, shared_.stopping);
    asio::post(shared_.pool, [stream, head = std::move(head), run = std::move(answer_.stream),
                              request = request_] {
      if (!stream->Write(head)) return;
      try {
        run(*stream);
      } catch (...) {
        LogHandlerFault(request, std::current_exception());
      }
    });
  }

  // Answers the request. Pipelined requests that are already here whole and run inline are served
  // at once, their answers gathered behind this one, so that they all go in one write; an answer
  // that ends the connection, streams or needs the general serializer first sends what was
  // gathered before it.
  void Reply() {
    const bool plain = !answer_.abandon && !answer_.stream;
    const std::size_t before = wire_.size();
    if (!plain || !AppendAnswer(wire_, answer_, keepAlive_)) {
      if (before > 0) return Flush(Then::kReply);
      if (answer_.abandon) return Close();
      if (answer_.stream) return StartStream();
      return ReplyGeneral();
    }
    if (keepAlive_ && buffer_.size() > 0 && ++gathered_ < kGatherAnswers &&
        wire_.size() < kGatherBytes) {
      NewParser();
      beast::error_code ec;
      if (!Feed(ec) || parser_->is_done()) return OnRead(ec, 0);  // served, or refused, from here
      begun_ = true;  // the next request has begun: its rest is read once these answers are out
    }
    Flush(Then::kNext);
  }

  // What follows a write of the gathered answers.
  enum class Then { kNext, kReply, kPool };

  // Writes the gathered answers. They usually fit the socket's send buffer: written at once, with
  // no wait queued.
  void Flush(Then then, const Router::Route* route = nullptr) {
    gathered_ = 0;
    beast::error_code ec;
    std::size_t sent = socket_.write_some(asio::buffer(wire_), ec);
    if (ec && ec != asio::error::would_block) return Close();
    if (sent == wire_.size()) return AfterWrite(then, route);
    ExpireAt(Clock::now() + shared_.options.writeTimeout);
    asio::async_write(socket_, asio::buffer(wire_) + sent,
                      [self = shared_from_this(), then, route](beast::error_code wec, std::size_t) {
                        if (wec || self->closed_) return self->Close();
                        self->AfterWrite(then, route);
                      });
  }

  void AfterWrite(Then then, const Router::Route* route) {
    wire_.clear();
    if (then == Then::kReply) return Reply();
    if (then == Then::kPool) return ToPool(route);
    if (!keepAlive_) return Close();
    if (begun_) {
      begun_ = false;
      return ReadRest();
    }
    // The next read starts from the queue, after what the thread has ready: under load the
    // client's next request has usually arrived by then and is read at the first try, instead of
    // after a read that finds nothing and a wait. (Pipelined requests beyond one write's share
    // are here already: they too are served from the queue, not from this stack.)
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->DoRead(); });
  }

  // Answers whose headers Beast merges or rewrites go through its serializer.
  void ReplyGeneral() {
    auto res = std::make_shared<http::response<http::string_body>>();
    try {
      res->version(11);
      res->result(static_cast<unsigned>(answer_.status));
      bool hasType = false;
      for (auto& [name, value] : answer_.headers) {
        if (beast::iequals(name, "Content-Type")) hasType = true;
        res->set(name, value);
      }
      if (!hasType && !answer_.body.empty())
        res->set(http::field::content_type, "text/plain; charset=utf-8");
      res->body() = std::move(answer_.body);
      res->keep_alive(keepAlive_);
      res->prepare_payload();
    } catch (const std::exception&) {
      return Close();  // a status or header Beast refuses: no answer
    }
    ExpireAt(Clock::now() + shared_.options.writeTimeout);
    http::async_write(socket_, *res,
                      [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
                        self->OnWrite(ec, res->keep_alive());
                      });
  }

  void OnWrite(beast::error_code ec, bool keepAlive) {
    if (ec || !keepAlive) return Close();
    DoRead();
  }

  // Ends the connection: what waits on its socket completes with operation_aborted.
  void Close() {
    if (closed_) return;
    closed_ = true;
    timer_.cancel();
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    socket_.close(ec);
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  Clock::time_point deadline_ = Clock::time_point::max();  // when the connection is closed
  Clock::time_point timerAt_{};                            // when the timer fires, if timerSet_
  bool timerSet_ = false;
  bool closed_ = false;
  const Shared& shared_;
  Connections& connections_;
  IdleList& idle_;
  // The place among its thread's waiting connections (under idle_.mu).
  Session* idlePrev_ = nullptr;
  Session* idleNext_ = nullptr;
  Clock::time_point idleSince_{};
  bool listed_ = false;
  bool waitingFirst_ = false;  // waiting for a request's first bytes (this thread only)
  bool evicted_ = false;       // closed to make room at the cap
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  HttpRequest request_;  // reused from request to request
  HttpResponse answer_;
  bool keepAlive_ = false;
  std::string wire_;    // the answers' bytes not yet written, reused from write to write
  int gathered_ = 0;    // answers in wire_ from pipelined requests, after the first
  bool begun_ = false;  // the parser holds the beginning of the next request
};

std::size_t IoThreadCount(int wanted) {
  if (wanted > 0) return static_cast<std::size_t>(wanted);
  return static_cast<std::size_t>(UsableCores());
}

}  // namespace

struct HttpServer::Impl {
  Impl(const Router& r, HttpServerOptions o)
      : options(o),
        connections(IoThreadCount(o.ioThreads)),
        contexts(MakeContexts(connections.idle.size())),
        acceptor(*contexts.front()),
        handlers(static_cast<size_t>(std::max(1, o.handlerThreads))),
        shared{r, options, handlers, stopping} {}

  static std::vector<std::unique_ptr<asio::io_context>> MakeContexts(std::size_t n) {
    std::vector<std::unique_ptr<asio::io_context>> all;
    for (std::size_t i = 0; i < n; ++i) all.push_back(std::make_unique<asio::io_context>(1));
    return all;
  }

  void DoAccept() {
    // New connections go to the I/O threads in turn.
    const std::size_t thread = nextContext++ % contexts.size();
    acceptor.async_accept(*contexts[thread], [this, thread](beast::error_code ec,
                                                            tcp::socket socket) {
      if (ec == asio::error::operation_aborted) return;
      if (ec) {
        // Out of descriptors and the like pass; wait a moment and accept again.
        if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
            ec == asio::error::connection_aborted || ec == asio::error::no_memory) {
          retry.expires_after(std::chrono::milliseconds(10));
          retry.async_wait([this](beast::error_code) { DoAccept(); });
          return;
        }
        Fail("accept tcp " + LocalText() + ": " + ec.message());
        return;
      }
      if (Admit()) {
        std::make_shared<Session>(std::move(socket), shared, connections, *connections.idle[thread])
            ->Start();
      } else {
        Refuse(socket);
      }
      DoAccept();
    });
  }

  std::string LocalText() const { return ":" + std::to_string(port); }

  // Counts a new connection as open when it is under the cap, or when the connection that has
  // waited longest for its next request gives way to it. False: it is refused.
  bool Admit() {
    // Only this thread adds to the count; the others only take away from it.
    const int cap = options.maxConnections;
    if (cap > 0 && connections.open.load() >= cap) {
      std::optional<std::weak_ptr<Session>> oldest = Session::TakeOldestIdle(connections);
      if (!oldest) return false;
      Session::MakeRoom(std::move(*oldest));
    }
    connections.open.fetch_add(1);
    if (refusing) {
      refusing = false;
      Log().Printf(LOG_LEVEL_INFO, -1, "HTTP connections: {} refused at the cap of {}",
                   refusedInBurst, options.maxConnections);
    }
    return true;
  }

  // At the cap with every connection in a request: the new one is closed at once, so that the
  // client sees a refusal rather than a hanging connect. One WARN for each burst of refusals.
  void Refuse(tcp::socket& socket) {
    if (!refusing) {
      refusing = true;
      refusedInBurst = 0;
      Log().Printf(LOG_LEVEL_WARN, -1,
                   "HTTP connections at the cap of {}, every one in a request: new connections "
                   "are refused",
                   options.maxConnections);
    }
    ++refusedInBurst;
    if (options.refused) options.refused();
    beast::error_code ec;
    socket.close(ec);
  }

  void Fail(std::string why) {
    {
      std::lock_guard lock(mu);
      if (error.empty()) error = std::move(why);
    }
    StopAll();
  }

  void StopAll() {
    stopping.store(true);
    for (auto& c : contexts) c->stop();
  }

  const HttpServerOptions options;
  Connections connections;  // outlives the contexts, whose connections count themselves out
  bool refusing = false;    // a burst of refusals is under way (accepting thread only)
  int refusedInBurst = 0;
  std::vector<std::unique_ptr<asio::io_context>> contexts;  // one per I/O thread
  std::size_t nextContext = 0;                              // used by the accepting thread only
  tcp::acceptor acceptor;
  asio::steady_timer retry{*contexts.front()};
  asio::thread_pool handlers;
  std::atomic<bool> stopping{false};  // streamed answers end
  const Shared shared;
  uint16_t port = 0;
  std::mutex mu;
  std::string error;
};

HttpServer::HttpServer(const Router& router, HttpServerOptions options)
    : impl_(std::make_unique<Impl>(router, options)) {}

HttpServer::~HttpServer() {
  Stop();
  impl_->handlers.join();
}

VekErr HttpServer::Listen(const std::string& host, uint16_t port) {
  beast::error_code ec;
  auto address = host.empty() ? asio::ip::address(asio::ip::address_v4::any())
                              : asio::ip::make_address(host, ec);
  std::string where = host + ":" + std::to_string(port);
  if (ec) return VekErr(VEKERRNETListenError, "listen tcp " + where + ": " + ec.message());
  tcp::endpoint endpoint(address, port);
  auto& a = impl_->acceptor;
  if (a.open(endpoint.protocol(), ec); ec) {
    return VekErr(VEKERRNETListenError, "listen tcp " + where + ": socket: " + ec.message());
  }
  a.set_option(asio::socket_base::reuse_address(true), ec);
  if (a.bind(endpoint, ec); ec) {
    a.close();
    return VekErr(VEKERRNETListenError, "listen tcp " + where + ": bind: " + ec.message());
  }
  if (a.listen(asio::socket_base::max_listen_connections, ec); ec) {
    a.close();
    return VekErr(VEKERRNETListenError, "listen tcp " + where + ": listen: " + ec.message());
  }
  impl_->port = a.local_endpoint().port();
  return nullptr;
}

uint16_t HttpServer::Port() const { return impl_->port; }

int HttpServer::OpenConnections() const { return impl_->connections.open.load(); }

int HttpServer::IdleConnections() const {
  int n = 0;
  for (auto& list : impl_->connections.idle) {
    std::lock_guard lock(list->mu);
    n += list->size;
  }
  return n;
}

VekErr HttpServer::Serve() {
  if (!impl_->acceptor.is_open()) return VekErr(VEKERRNETAcceptError, "serve: not listening");
  // The other I/O threads have nothing to do until connections come; keep them running.
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> busy;
  for (auto& c : impl_->contexts) busy.push_back(asio::make_work_guard(*c));
  impl_->DoAccept();
  std::vector<std::thread> extra;
  for (std::size_t i = 1; i < impl_->contexts.size(); ++i)
    extra.emplace_back([c = impl_->contexts[i].get()] { c->run(); });
  impl_->contexts.front()->run();
  impl_->StopAll();
  for (auto& t : extra) t.join();
  std::lock_guard lock(impl_->mu);
  if (impl_->error.empty()) return nullptr;
  return VekErr(VEKERRNETAcceptError, impl_->error);
}

void HttpServer::Stop() { impl_->StopAll(); }

}  // namespace vek
