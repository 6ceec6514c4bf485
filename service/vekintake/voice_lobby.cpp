#include "vekintake/voice_lobby.h"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>

#include <set>

#include "recorddata/recorddata.h"
#include "vekintake/intake_impl.h"
#include "veklog/panic.h"
#include "veklog/veklog.h"
#include "vekloop/event_loop_asio.h"

namespace vek {

namespace asio = boost::asio;

namespace {

std::string AddrOf(int fd, bool peer) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len)
                : ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  return rc == 0 ? NetAddrFromSockaddr(sa).String() : std::string("?");
}

}  // namespace

// One connection in the lobby.
struct LobbyConn {
  LobbyConn(asio::io_context& io, int fd)
      : stream(io),
        timer(io),
        first(VOICE_DATA_LEN),
        local(AddrOf(fd, false)),
        remote(AddrOf(fd, true)) {}

  asio::posix::stream_descriptor stream;  // until the first packet is in
  asio::steady_timer timer;               // the first packet's wait, then the looks for the call
  std::vector<uint8_t> first;
  const std::string local, remote;
  ConnSlot slot;
  std::shared_ptr<VekTCPNet> link;  // from the first packet on
  std::string stationText;
  std::optional<uint32_t> station;
  std::chrono::steady_clock::time_point until;
  bool timedOut = false;
  bool done = false;
};

struct VoiceLobby::Impl : std::enable_shared_from_this<Impl> {
  Impl(asio::io_context& io, const StationRegistry& stations, Settings s)
      : io(io), stations(stations), settings(std::move(s)) {}

  void Take(int fd, ConnSlot slot) {
    auto w = std::make_shared<LobbyConn>(io, fd);
    boost::system::error_code ec;
    w->stream.assign(fd, ec);
    if (ec) {
      ::close(fd);
      Log().Printf(LOG_LEVEL_ERROR, -1, "Voice link closed before its first packet - {}",
                   ec.message());
      return;
    }
    w->slot = std::move(slot);
    waiting.insert(w);
    w->timer.expires_after(settings.firstPacketWait);
    w->timer.async_wait([w](const boost::system::error_code& ec) {
      if (ec || w->done) return;
      w->timedOut = true;
      boost::system::error_code ignored;
      w->stream.cancel(ignored);  // the read ends with the time-out as its cause
    });
    asio::async_read(w->stream, asio::buffer(w->first),
                     [self = shared_from_this(), w](const boost::system::error_code& ec,
                                                    std::size_t) { self->Guard(w, ec); });
  }

  void Guard(const std::shared_ptr<LobbyConn>& w, const boost::system::error_code& ec) {
    if (!Guarded(-1, [&] { OnFirst(w, ec); })) Drop(w);
  }

  void OnFirst(const std::shared_ptr<LobbyConn>& w, const boost::system::error_code& ec) {
    if (w->done) return;  // closed by CloseAll
    w->timer.cancel();
    if (ec) {
      const std::string why = w->timedOut              ? std::string("i/o timeout")
                              : ec == asio::error::eof ? std::string("EOF")
                                                       : ec.message();
      Drop(w);
      Log().Printf(LOG_LEVEL_DEBUG, -1,
                   "Voice link closed before its first packet - read tcp {}->{}: {}", w->local,
                   w->remote, why);
      return;
    }
    // From here the connection is a link of the service's own, as the endpoint reads it.
    auto link = std::make_shared<VekTCPNet>();
    link->conn.VEKTCPConn = std::make_shared<TCPConn>(w->stream.release());
    link->laddr = settings.listenAddr;
    link->raddr = link->RemoteAddr();
    w->link = std::move(link);

    const VoiceDataHDR hdr = NewVoiceDataHDR(w->first);
    if (hdr.Payload.empty()) Log().Print(LOG_LEVEL_WARN, -1, VEKERRRECORDDATAParsing->GetMessage());
    w->stationText = hdr.Station;
    w->station = StationNumber(hdr.Station);
    w->until = std::chrono::steady_clock::now() + settings.bindWait;
    Bind(w);
  }

  void Bind(const std::shared_ptr<LobbyConn>& w) {
    for (;;) {
      std::shared_ptr<VoiceEndpoint> ep =
          w->station ? stations.NewestWaiting(*w->station) : nullptr;
      if (!ep) break;
      if (ep->Attach(w->link, w->first, w->slot)) {
        w->link = nullptr;  // the endpoint's now, and so is its place under the cap
        return Drop(w);
      }
      // Closed meanwhile: look again at once.
    }
    // The call start may still be on its way: look again every poll interval.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(w->until - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      Drop(w);
      Log().Printf(LOG_LEVEL_WARN, -1, "Voice for unknown station [{}] dropped", w->stationText);
      return;
    }
    w->timer.expires_after(std::min(left, settings.bindPoll));
    w->timer.async_wait([self = shared_from_this(), w](const boost::system::error_code& ec) {
      if (ec || w->done) return;
      if (!Guarded(-1, [&] { self->Bind(w); })) self->Drop(w);
    });
  }

  // Closes the connection unless an endpoint took it, and frees its place at once.
  void Drop(const std::shared_ptr<LobbyConn>& w) {
    if (w->done) return;
    w->done = true;
    boost::system::error_code ignored;
    w->timer.cancel();
    w->slot = nullptr;  // its place under the cap is free as the connection closes
    if (w->link) w->link->Close().IgnoreError();
    w->link = nullptr;
    if (w->stream.is_open()) w->stream.close(ignored);
    waiting.erase(w);
  }

  void CloseAll() {
    auto all = waiting;
    for (const auto& w : all) Drop(w);
  }

  asio::io_context& io;
  const StationRegistry& stations;
  const Settings settings;
  std::set<std::shared_ptr<LobbyConn>> waiting;
};

VoiceLobby::VoiceLobby(EventLoop& loop, std::size_t lane, const StationRegistry& stations,
                       Settings settings)
    : impl_(std::make_shared<Impl>(LaneContext(loop, lane), stations, std::move(settings))) {}

VoiceLobby::~VoiceLobby() = default;

void VoiceLobby::Take(int fd, ConnSlot slot) { impl_->Take(fd, std::move(slot)); }

void VoiceLobby::CloseAll() { impl_->CloseAll(); }

}  // namespace vek
