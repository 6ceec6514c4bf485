#include "http_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "stacktrace.h"
#include "veklog.h"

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
  Log().Printf(LOG_LEVEL_WARN, -1, "PANIC! {}\n{}",
               LogText("HTTP handler of " + r.method + " " + r.path + " failed: " + what),
               StackTrace());
}

HttpRequest ToRequest(const http::request<http::string_body>& msg, const std::string& remote,
                      std::optional<uint64_t> declaredLength) {
  HttpRequest r;
  r.method = std::string(msg.method_string());
  r.target = std::string(msg.target());
  auto q = r.target.find('?');
  r.path = r.target.substr(0, q);
  if (q != std::string::npos) r.query = r.target.substr(q + 1);
  r.proto = msg.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
  r.remoteAddr = remote;
  for (const auto& field : msg) {
    r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  r.body = msg.body();
  r.contentLength = declaredLength;
  return r;
}

constexpr std::size_t kFirstRead = 4096;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, const Router& router, const HttpServerOptions& options,
          asio::thread_pool& handlers)
      : stream_(std::move(socket)), router_(router), options_(options), handlers_(handlers) {
    beast::error_code ec;
    auto ep = stream_.socket().remote_endpoint(ec);
    if (!ec) remote_ = ep.address().to_string() + ":" + std::to_string(ep.port());
  }

  void Start() { DoRead(); }

 private:
  // Waits for the first bytes of the next request (keep-alive idle limit), then gives the whole
  // request, head and body, the request limit: a client that trickles bytes is cut off.
  void DoRead() {
    parser_.emplace();
    parser_->body_limit(options_.bodyLimit);
    if (buffer_.size() > 0) return ReadHead();  // a pipelined request is already here
    stream_.expires_after(options_.idleTimeout);
    stream_.async_read_some(buffer_.prepare(kFirstRead),
                            beast::bind_front_handler(&Session::OnFirstBytes, shared_from_this()));
  }

  void OnFirstBytes(beast::error_code ec, std::size_t n) {
    if (ec) return Close();
    buffer_.commit(n);
    ReadHead();
  }

  void ReadHead() {
    stream_.expires_after(options_.requestTimeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            beast::bind_front_handler(&Session::OnHead, shared_from_this()));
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
    if (ec == http::error::body_limit)
      return Reply(ErrorAnswer(413, "request body too large\n"), false);
    if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
        ec == asio::error::connection_reset || ec == asio::error::operation_aborted) {
      return Close();
    }
    if (ec) return Reply(ErrorAnswer(400, "400 Bad Request\n"), false);

    auto& msg = parser_->get();
    std::optional<uint64_t> declared;
    if (!parser_->chunked() && parser_->content_length()) declared = *parser_->content_length();
    bool keepAlive = msg.keep_alive();
    auto request = std::make_shared<HttpRequest>(ToRequest(msg, remote_, declared));
    stream_.expires_never();  // the handler may take its time; the write has its own limit
    asio::post(handlers_, [self = shared_from_this(), request, keepAlive] {
      auto answer = std::make_shared<HttpResponse>();
      try {
        self->router_.ServeHTTP(*answer, *request);
      } catch (...) {
        answer->abandon = true;  // a failing handler ends its request without an answer
        LogHandlerFault(*request, std::current_exception());
      }
      asio::post(self->stream_.get_executor(),
                 [self, answer, keepAlive] { self->Reply(std::move(*answer), keepAlive); });
    });
  }

  static HttpResponse ErrorAnswer(int status, std::string body) {
    HttpResponse w;
    w.status = status;
    w.SetHeader("Content-Type", "text/plain; charset=utf-8");
    w.SetHeader("Connection", "close");
    w.body = std::move(body);
    return w;
  }

  void Reply(HttpResponse answer, bool keepAlive) {
    if (answer.abandon) return Close();
    auto res = std::make_shared<http::response<http::string_body>>();
    res->version(11);
    res->result(static_cast<unsigned>(answer.status));
    bool hasType = false;
    for (auto& [name, value] : answer.headers) {
      if (beast::iequals(name, "Content-Type")) hasType = true;
      res->set(name, value);
    }
    if (!hasType && !answer.body.empty())
      res->set(http::field::content_type, "text/plain; charset=utf-8");
    res->body() = std::move(answer.body);
    res->keep_alive(keepAlive);
    res->prepare_payload();
    stream_.expires_after(options_.writeTimeout);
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
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  const Router& router_;
  const HttpServerOptions& options_;
  asio::thread_pool& handlers_;
  std::string remote_;
};

}  // namespace

struct HttpServer::Impl {
  Impl(const Router& r, HttpServerOptions o)
      : router(r), options(o), acceptor(ioc), handlers(static_cast<size_t>(o.handlerThreads)) {}

  void DoAccept() {
    acceptor.async_accept(asio::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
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
      std::make_shared<Session>(std::move(socket), router, options, handlers)->Start();
      DoAccept();
    });
  }

  std::string LocalText() const { return ":" + std::to_string(port); }

  void Fail(std::string why) {
    {
      std::lock_guard lock(mu);
      if (error.empty()) error = std::move(why);
    }
    ioc.stop();
  }

  const Router& router;
  const HttpServerOptions options;
  asio::io_context ioc;
  tcp::acceptor acceptor;
  asio::steady_timer retry{ioc};
  asio::thread_pool handlers;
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

VekErr HttpServer::Serve() {
  if (!impl_->acceptor.is_open()) return VekErr(VEKERRNETAcceptError, "serve: not listening");
  impl_->DoAccept();
  std::vector<std::thread> extra;
  for (int i = 1; i < impl_->options.ioThreads; ++i)
    extra.emplace_back([this] { impl_->ioc.run(); });
  impl_->ioc.run();
  for (auto& t : extra) t.join();
  std::lock_guard lock(impl_->mu);
  if (impl_->error.empty()) return nullptr;
  return VekErr(VEKERRNETAcceptError, impl_->error);
}

void HttpServer::Stop() { impl_->ioc.stop(); }

}  // namespace vek
