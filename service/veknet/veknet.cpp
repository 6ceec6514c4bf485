#include "veknet/veknet.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace vek {

namespace {

std::string Errno(const char* call, int err) {
  return std::string(call) + ": " + std::strerror(err);
}

// A closed socket no longer gives its addresses, so a write cut off by Close reads "write tcp
// ?->?: use of closed network connection".
std::string AddrText(const std::optional<sockaddr_in>& sa) {
  return sa ? NetAddrFromSockaddr(*sa).String() : std::string("?");
}

// "read tcp 127.0.0.1:4000->127.0.0.1:5000: EOF", as the link's failures are reported.
// A failed read or write as the log has always told it; the errno stays with it.
VekErr IoFailure(const VekError* entry, const char* op, const TCPConn& c, const NetError& why) {
  return VekErr(entry,
                fmt::format("{} tcp {}->{}: {}", op, AddrText(c.LocalAddr()),
                            AddrText(c.RemoteAddr()), why.Text()),
                why.Code());
}

TCPConn::Clock::time_point After(std::chrono::nanoseconds d) {
  // Keep far deadlines from overflowing the clock.
  constexpr auto kFar = std::chrono::hours(24 * 365 * 100);
  if (d > kFar) d = kFar;
  if (d < -kFar) d = -kFar;
  return TCPConn::Clock::now() + std::chrono::duration_cast<TCPConn::Clock::duration>(d);
}

// Limits the count to 100 years, 3,153,600,000 s, before it is converted: as nanoseconds in 64
// bits, anything above about 9.2 billion seconds would overflow.
std::chrono::nanoseconds Seconds(int64_t s) {
  constexpr int64_t kMax = int64_t{100} * 365 * 24 * 3600;
  if (s > kMax) s = kMax;
  if (s < -kMax) s = -kMax;
  return std::chrono::seconds(s);
}

}  // namespace

VekTCPNet::~VekTCPNet() = default;  // the shared sockets close when their last user lets go

std::unique_ptr<VekTCPNet> NewTCP(const VekNetAddr* laddr, const VekNetAddr* raddr) {
  auto link = std::make_unique<VekTCPNet>();
  if (laddr) link->laddr = *laddr;
  if (raddr) link->raddr = *raddr;
  return link;
}

VekErr VekTCPNet::Listen() {
  if (!laddr) {
    return VekErr(VEKERRNETResolveAddrError, "listen: no local address");
  }
  auto [resolved, err] = laddr->ResolveVekNetAddr("tcp");
  if (err) return err;
  const std::string where = "listen tcp " + laddr->String() + ": ";
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return VekErr(VEKERRNETListenError, where + Errno("socket", errno));
  }
  // Lets the port be bound again while connections of an earlier run are still in TIME_WAIT.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const sockaddr* sa = reinterpret_cast<const sockaddr*>(&resolved->addr);
  if (::bind(fd, sa, sizeof resolved->addr) != 0) {
    ::close(fd);
    return VekErr(VEKERRNETListenError, where + Errno("bind", errno));
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    ::close(fd);
    return VekErr(VEKERRNETListenError, where + Errno("listen", errno));
  }
  // The earlier listener is closed only once the new one is ready, so a failed Listen leaves it as
  // it was; an Accept blocked on it wakes with an error.
  if (listener_) listener_->Close();
  listener_ = std::make_shared<TCPConn>(fd);
  return nullptr;
}

std::pair<std::unique_ptr<VekTCPNet>, VekErr> VekTCPNet::AcceptLink() {
  std::shared_ptr<TCPConn> listener = listener_;
  if (!listener) {
    return {nullptr, VekErr(VEKERRNETAcceptError, "accept: not listening")};
  }
  NetError why;
  int fd = listener->Accept(why);
  if (fd < 0) {
    return {nullptr, VekErr(VEKERRNETAcceptError,
                            "accept tcp " + AddrText(listener->LocalAddr()) + ": " + why.Text(),
                            why.Code())};
  }
  auto link = std::make_unique<VekTCPNet>();
  link->conn.VEKTCPConn = std::make_shared<TCPConn>(fd);
  link->laddr = laddr;
  link->raddr = link->RemoteAddr();
  return {std::move(link), nullptr};
}

VekErr VekTCPNet::Accept() {
  auto [link, err] = AcceptLink();
  if (err) return err;
  // Only the connection moves over; laddr and raddr of this link keep their values.
  conn.VEKTCPConn = std::move(link->conn.VEKTCPConn);
  return nullptr;
}

VekErr VekTCPNet::Connect() { return ConnectWithin(kDialTimeout); }

VekErr VekTCPNet::ConnectWithin(std::chrono::milliseconds timeout) {
  if (!laddr) {
    return VekErr(VEKERRNETResolveAddrError, "dial: no address");
  }
  auto [resolved, err] = laddr->ResolveVekNetAddr("tcp");
  if (err) return err;
  const std::string where = "dial tcp " + laddr->String() + ": ";
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return VekErr(VEKERRNETConnectError, where + Errno("socket", errno));
  }
  const sockaddr* sa = reinterpret_cast<const sockaddr*>(&resolved->addr);
  int rc = ::connect(fd, sa, sizeof resolved->addr);
  // EINPROGRESS is the normal answer of a non-blocking connect. After EINTR the attempt also goes
  // on in the background, so both are waited for below instead of calling connect again.
  if (rc != 0 && errno != EINPROGRESS && errno != EINTR) {
    ::close(fd);
    return VekErr(VEKERRNETConnectError, where + Errno("connect", errno));
  }
  if (rc != 0) {
    const auto until = TCPConn::Clock::now() + timeout;
    for (;;) {
      // Computed anew on each pass, so signals that interrupt poll do not extend the wait;
      // rounding up keeps a last fraction of a millisecond from counting as a timeout.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(until - TCPConn::Clock::now());
      if (left.count() <= 0) {
        ::close(fd);
        return VekErr(VEKERRNETConnectError, where + "i/o timeout");
      }
      pollfd p{fd, POLLOUT, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 1'000'000'000)));
      if (r > 0) break;
      if (r < 0 && errno != EINTR) {
        ::close(fd);
        return VekErr(VEKERRNETConnectError, where + Errno("poll", errno));
      }
    }
    // poll also reports a failed attempt as ready; SO_ERROR tells a refused connection from an
    // established one.
    int soerr = 0;
    socklen_t len = sizeof soerr;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
    if (soerr != 0) {
      ::close(fd);
      return VekErr(VEKERRNETConnectError, where + Errno("connect", soerr));
    }
  }
  conn.VEKTCPConn = std::make_shared<TCPConn>(fd);
  return nullptr;
}

VekErr VekTCPNet::Close() {
  if (!conn.VEKTCPConn) {
    return VekErr(VEKERRNETNotConnectError, "close: not connected");
  }
  if (NetError why = conn.VEKTCPConn->Close()) {
    return VekErr(VEKERRNETNotConnectError, "close tcp: " + why.Text(), why.Code());
  }
  return nullptr;
}

VekErr VekTCPNet::CloseListener() {
  if (!listener_) {
    return VekErr(VEKERRNETNotConnectError, "close: not listening");
  }
  if (NetError why = listener_->Close()) {
    return VekErr(VEKERRNETNotConnectError, "close listener: " + why.Text(), why.Code());
  }
  return nullptr;
}

int VekTCPNet::ReleaseListener() {
  if (!listener_) return -1;
  int fd = listener_->Release();
  if (fd >= 0) listener_.reset();
  return fd;
}

WriteResult VekTCPNet::Write(std::span<const uint8_t> data) {
  TCPConn* c = conn.VEKTCPConn.get();
  if (!c) {
    return {0, VekErr(VEKERRNETNotConnectError, "write: not connected")};
  }
  if (data.empty()) return {0, nullptr};
  TCPConn::IoResult r = c->WriteAll(data);
  if (!r.Ok()) {
    return {-1, IoFailure(VEKERRNETWriteError, "write", *c, r.error)};
  }
  return {r.n, nullptr};
}

ReadResult VekTCPNet::Read(int64_t size) {
  TCPConn* c = conn.VEKTCPConn.get();
  if (!c) {
    return {{}, -1, VekErr(VEKERRNETNotConnectError, "read: not connected")};
  }
  if (size < 0) {
    return {{}, -1, VekErr(VEKERRNETReadError, fmt::format("read: invalid size {}", size))};
  }
  ReadResult out;
  try {
    out.data.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    return {{}, -1, VekErr(VEKERRNETReadError, fmt::format("read: no memory for {} bytes", size))};
  }
  TCPConn::IoResult r = c->ReadFull(out.data);
  if (!r.Ok()) {
    return {{}, -1, IoFailure(VEKERRNETReadError, "read", *c, r.error)};
  }
  out.n = r.n;
  return out;
}

ReadResult VekTCPNet::ReadS(int64_t length, std::string_view lineEnd) {
  TCPConn* c = conn.VEKTCPConn.get();
  if (!c) {
    return {{}, -1, VekErr(VEKERRNETNotConnectError, "read: not connected")};
  }
  if (length <= 0) length = NET_BUFFER_LENGTH;
  ReadResult out;
  try {
    out.data.resize(static_cast<std::size_t>(length));
  } catch (const std::bad_alloc&) {
    return {
        {}, -1, VekErr(VEKERRNETReadError, fmt::format("read: no memory for {} bytes", length))};
  }
  std::size_t total = 0;
  for (;;) {
    TCPConn::IoResult r = c->ReadSome(std::span(out.data).subspan(total));
    if (!r.Ok()) {
      return {{}, -1, IoFailure(VEKERRNETReadError, "read", *c, r.error)};
    }
    total += static_cast<std::size_t>(r.n);
    std::string_view sofar(reinterpret_cast<const char*>(out.data.data()), total);
    if (total == out.data.size() || sofar.find(lineEnd) != std::string_view::npos) break;
  }
  out.n = static_cast<int64_t>(total);
  return out;
}

std::optional<VekNetAddr> VekTCPNet::LocalAddr() const {
  if (!conn.VEKTCPConn) return std::nullopt;
  auto sa = conn.VEKTCPConn->LocalAddr();
  if (!sa) return std::nullopt;
  return NetAddrFromSockaddr(*sa);
}

std::optional<VekNetAddr> VekTCPNet::RemoteAddr() const {
  if (!conn.VEKTCPConn) return std::nullopt;
  auto sa = conn.VEKTCPConn->RemoteAddr();
  if (!sa) return std::nullopt;
  return NetAddrFromSockaddr(*sa);
}

std::optional<VekNetAddr> VekTCPNet::ListenerAddr() const {
  if (!listener_) return std::nullopt;
  auto sa = listener_->LocalAddr();
  if (!sa) return std::nullopt;
  return NetAddrFromSockaddr(*sa);
}

VekErr VekTCPNet::SetLinger(int seconds) {
  if (!conn.VEKTCPConn) {
    return VekErr(VEKERRNETNotConnectError, "set linger: not connected");
  }
  if (NetError why = conn.VEKTCPConn->SetLinger(seconds)) {
    return VekErr(VEKERRNETNotConnectError, "set linger: " + why.Text(), why.Code());
  }
  return nullptr;
}

VekErr VekTCPNet::SetDeadlineIn(std::chrono::nanoseconds d) {
  if (!conn.VEKTCPConn) {
    return VekErr(VEKERRNETNotConnectError, "set deadline: not connected");
  }
  // One instant for both directions, not a limit per call: with 300 ms, a write that starts after
  // 200 ms has 100 ms left. A zero or negative d makes the next read or write that needs the
  // socket time out at once.
  auto t = After(d);
  conn.VEKTCPConn->SetReadDeadline(t);
  conn.VEKTCPConn->SetWriteDeadline(t);
  return nullptr;
}

VekErr VekTCPNet::SetDeadline(int64_t seconds) { return SetDeadlineIn(Seconds(seconds)); }

VekErr VekTCPNet::SetReadDeadline(int64_t seconds) {
  if (!conn.VEKTCPConn) {
    return VekErr(VEKERRNETNotConnectError, "set deadline: not connected");
  }
  // Leaves the write deadline as it was; a later SetDeadline replaces both.
  conn.VEKTCPConn->SetReadDeadline(After(Seconds(seconds)));
  return nullptr;
}

VekErr VekTCPNet::SetWriteDeadline(int64_t seconds) {
  if (!conn.VEKTCPConn) {
    return VekErr(VEKERRNETNotConnectError, "set deadline: not connected");
  }
  conn.VEKTCPConn->SetWriteDeadline(After(Seconds(seconds)));
  return nullptr;
}

}  // namespace vek
