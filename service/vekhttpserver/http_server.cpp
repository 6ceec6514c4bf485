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
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

class Session;

// The connections of one server, for its cap: how many are open, and those waiting for the first
// bytes of their next request, longest waiting first. Used from every I/O thread.
struct Connections {
  std::mutex mu;
  int open = 0;
  uint64_t nextSeq = 1;
  std::map<uint64_t, std::weak_ptr<Session>> idle;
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
class Session : public std::enable_shared_from_this<Session> {
 public:
  // `connections` has counted this connection as open already.
  Session(tcp::socket socket, const Shared& shared, Connections& connections)
      : stream_(std::move(socket)), shared_(shared), connections_(connections) {
    beast::error_code ec;
    stream_.socket().non_blocking(true, ec);  // the direct write below must never wait
    auto ep = stream_.socket().remote_endpoint(ec);
    if (!ec) request_.remoteAddr = ep.address().to_string() + ":" + std::to_string(ep.port());
  }
  ~Session() {
    std::lock_guard lock(connections_.mu);
    --connections_.open;
    if (idleSeq_ != 0) connections_.idle.erase(idleSeq_);
  }

  void Start() { DoRead(); }

  // Makes room at the cap (posted to the connection's thread): a connection still waiting for its
  // next request is closed; one whose request has begun meanwhile goes on.
  static void MakeRoom(std::weak_ptr<Session> weak) {
    std::shared_ptr<Session> self = weak.lock();
    if (!self) return;
    asio::post(self->stream_.get_executor(), [self] {
      if (self->evicted_ || !self->waitingFirst_) return;
      self->evicted_ = true;
      self->Close();
    });
  }

 private:
  // The connection waits for the first bytes of a request: it may give way to a new connection.
  void MarkIdle() {
    waitingFirst_ = true;
    std::lock_guard lock(connections_.mu);
    idleSeq_ = connections_.nextSeq++;
    connections_.idle.emplace(idleSeq_, weak_from_this());
  }
  void MarkBusy() {
    waitingFirst_ = false;
    std::lock_guard lock(connections_.mu);
    if (idleSeq_ != 0) connections_.idle.erase(idleSeq_);
    idleSeq_ = 0;
  }

  // Waits for the first bytes of the next request (keep-alive idle limit), then gives the whole
  // request, head and body, the request limit: a client that trickles bytes is cut off.
  void DoRead() {
    parser_.emplace();
    parser_->body_limit(shared_.options.bodyLimit);
    parser_->eager(true);
    if (buffer_.size() > 0) return Parse();  // a pipelined request is already here
    stream_.expires_after(shared_.options.idleTimeout);
    MarkIdle();
    stream_.async_read_some(buffer_.prepare(kFirstRead),
                            beast::bind_front_handler(&Session::OnFirstBytes, shared_from_this()));
  }

  void OnFirstBytes(beast::error_code ec, std::size_t n) {
    MarkBusy();
    if (ec || evicted_) return Close();
    buffer_.commit(n);
    Parse();
  }

  // Feeds what has arrived to the parser. A request that came whole (the usual case) is served at
  // once; otherwise the rest is read within the request limit.
  void Parse() {
    beast::error_code ec;
    while (buffer_.size() > 0 && !parser_->is_done()) {
      std::size_t used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec == http::error::need_more) break;
      if (ec) return OnRead(ec, 0);
      if (used == 0) break;
    }
    if (parser_->is_done()) return OnRead({}, 0);
    stream_.expires_after(shared_.options.requestTimeout);
    if (!parser_->is_header_done()) {
      http::async_read_header(stream_, buffer_, *parser_,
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
      asio::async_write(stream_, asio::buffer(kContinue),
                        [self = shared_from_this()](beast::error_code wec, std::size_t) {
                          if (wec) return self->Close();
                          self->ReadBody();
                        });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&Session::OnRead, shared_from_this()));
  }

  void OnRead(beast::error_code ec, std::size_t) {
    if (ec == http::error::body_limit) return ReplyError(413, "request body too large\n");
    if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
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
    stream_.expires_never();  // the handler may take its time; the write has its own limit
    asio::post(shared_.pool, [self = shared_from_this(), route] {
      self->RunHandler(route);
      asio::post(self->stream_.get_executor(), [self] { self->Reply(); });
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
    int fd = ::fcntl(stream_.socket().native_handle(), F_DUPFD_CLOEXEC, 0);
    beast::error_code ec;
    stream_.socket().close(ec);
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

  void Reply() {
    if (answer_.abandon) return Close();
    if (answer_.stream) return StartStream();
    wire_.clear();
    if (!AppendAnswer(wire_, answer_, keepAlive_)) return ReplyGeneral();
    // An answer usually fits the socket's send buffer: written at once, with no wait queued.
    beast::error_code ec;
    std::size_t sent = stream_.socket().write_some(asio::buffer(wire_), ec);
    if (ec && ec != asio::error::would_block) return Close();
    if (sent == wire_.size()) return AfterWrite();
    stream_.expires_after(shared_.options.writeTimeout);
    asio::async_write(stream_, asio::buffer(wire_) + sent,
                      [self = shared_from_this()](beast::error_code wec, std::size_t) {
                        self->OnWrite(wec, self->keepAlive_);
                      });
  }

  void AfterWrite() {
    if (!keepAlive_) return Close();
    if (buffer_.size() == 0) return DoRead();
    // The next pipelined request is already here: serve it from the queue, not from this stack.
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->DoRead(); });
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
    stream_.expires_after(shared_.options.writeTimeout);
    http::async_write(stream_, *res,
                      [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
                        self->OnWrite(ec, res->keep_alive());
                      });
  }

  void OnWrite(beast::error_code ec, bool keepAlive) {
    if (ec || !keepAlive) return Close();
    DoRead();
  }

  void Close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.socket().close(ec);
  }

  beast::tcp_stream stream_;
  const Shared& shared_;
  Connections& connections_;
  uint64_t idleSeq_ = 0;       // the place among the idle connections, 0 when not idle (under mu)
  bool waitingFirst_ = false;  // waiting for a request's first bytes (this thread only)
  bool evicted_ = false;       // closed to make room at the cap
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  HttpRequest request_;  // reused from request to request
  HttpResponse answer_;
  bool keepAlive_ = false;
  std::string wire_;  // the answer's bytes, reused from answer to answer
};

std::size_t IoThreadCount(int wanted) {
  if (wanted > 0) return static_cast<std::size_t>(wanted);
  return static_cast<std::size_t>(UsableCores());
}

}  // namespace

struct HttpServer::Impl {
  Impl(const Router& r, HttpServerOptions o)
      : options(o),
        contexts(MakeContexts(IoThreadCount(o.ioThreads))),
        acceptor(*contexts.front()),
        handlers(static_cast<size_t>(std::max(1, o.handlerThreads))),
        shared{r, options, handlers, stopping} {}

  static std::vector<std::unique_ptr<asio::io_context>> MakeContexts(std::size_t n) {
    std::vector<std::unique_ptr<asio::io_context>> all;
    for (std::size_t i = 0; i < n; ++i) all.push_back(std::make_unique<asio::io_context>(1));
    return all;
  }

  // New connections go to the I/O threads in turn.
  asio::io_context& NextContext() { return *contexts[nextContext++ % contexts.size()]; }

  void DoAccept() {
    acceptor.async_accept(NextContext(), [this](beast::error_code ec, tcp::socket socket) {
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
        std::make_shared<Session>(std::move(socket), shared, connections)->Start();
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
    std::weak_ptr<Session> oldest;
    {
      std::lock_guard lock(connections.mu);
      const int cap = options.maxConnections;
      if (cap > 0 && connections.open >= cap) {
        if (connections.idle.empty()) return false;
        oldest = connections.idle.begin()->second;
        connections.idle.erase(connections.idle.begin());
      }
      ++connections.open;
    }
    if (!oldest.expired()) Session::MakeRoom(std::move(oldest));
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

int HttpServer::OpenConnections() const {
  std::lock_guard lock(impl_->connections.mu);
  return impl_->connections.open;
}

int HttpServer::IdleConnections() const {
  std::lock_guard lock(impl_->connections.mu);
  return static_cast<int>(impl_->connections.idle.size());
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
