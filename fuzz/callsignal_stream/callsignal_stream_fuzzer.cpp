// The call-signal stream's reassembly: a gateway's bytes split anywhere across reads, read back
// into whole 81-byte records the way the intake's call-signal link does (vekintake's
// ServeCallSignal: one read of what is there into the record, then the rest of the record in
// full before it is parsed), on the real socket reader (veknet's TCPConn).
// The reads are this file's: recv on the link's descriptor is answered from the input, one piece
// at a time, so every read sees exactly the split the input chose, with no thread and no timing
// (any other descriptor goes to the system). Input:
//   byte 0: the number of cuts (low 5 bits);
//   byte 1: faults: bit i set makes the i-th read fail once, with EINTR (even i) or EAGAIN (odd
//           i, the reader then waits for the descriptor, which is kept readable);
//   then that many bytes of piece lengths (0 counts as 1; the last length repeats), then the
//   stream, after which the link reads end of stream.
// Checks: the records read are the stream's 81-byte slices, all of them, in order; each parses as
// the same slice read in one piece; a stream that stops mid-record ends the link with "EOF".
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "recorddata/readcallsignal.h"
#include "recorddata/recorddata.h"
#include "veknet/tcp_conn.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// The link's side of the reads.
struct Link {
  int fd = -1;
  std::span<const uint8_t> stream;
  std::vector<std::size_t> lengths;
  std::size_t piece = 0;      // index of the piece being read
  std::size_t pieceLeft = 0;  // its bytes not read yet
  std::size_t at = 0;         // stream bytes read
  unsigned faults = 0;
  unsigned reads = 0;
};
Link gLink;

}  // namespace

extern "C" ssize_t recv(int fd, void* buf, size_t n, int flags) {
  if (fd != gLink.fd) {
    return static_cast<ssize_t>(syscall(SYS_recvfrom, fd, buf, n, flags, nullptr, nullptr));
  }
  Link& l = gLink;
  const unsigned i = l.reads++;
  if (i < 8 && (l.faults & (1u << i)) != 0) {
    errno = i % 2 == 0 ? EINTR : EAGAIN;
    return -1;
  }
  if (l.at == l.stream.size()) return 0;
  if (l.pieceLeft == 0) {
    l.pieceLeft =
        std::min(l.lengths[std::min(l.piece, l.lengths.size() - 1)], l.stream.size() - l.at);
    ++l.piece;
  }
  const std::size_t take = std::min(n, l.pieceLeft);
  std::memcpy(buf, l.stream.data() + l.at, take);
  l.at += take;
  l.pieceLeft -= take;
  return static_cast<ssize_t>(take);
}

namespace {

bool SameRecord(const vek::CallSignal& a, const vek::CallSignal& b) {
  return a.ChannelID == b.ChannelID && a.ServerID == b.ServerID && a.AgentID == b.AgentID &&
         a.Station == b.Station && a.CreateTime == b.CreateTime && a.EventType == b.EventType &&
         a.StartTime == b.StartTime && a.EndTime == b.EndTime && a.InOut == b.InOut &&
         a.CustID == b.CustID;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::size_t cuts = data[0] & 31;
  gLink = Link{};
  gLink.faults = data[1];
  std::size_t at = 2;
  for (std::size_t i = 0; i < cuts && at < size; ++i) {
    gLink.lengths.push_back(std::max<std::size_t>(data[at++], 1));
  }
  if (gLink.lengths.empty()) gLink.lengths.push_back(vek::MAX_CALLSIGNAL_PACKET_LEN);
  // The stream in a copy of exactly its size: a read past it is a heap overflow.
  const std::vector<uint8_t> stream(data + at, data + size);
  gLink.stream = stream;

  // A real descriptor for the reader to own and wait on, kept readable by one byte never read.
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sv) != 0) return 0;
  Check(write(sv[1], "x", 1) == 1);
  gLink.fd = sv[0];

  std::vector<vek::CallSignal> got;
  vek::NetError why;
  {
    // The intake's loop, on the same reader calls.
    vek::TCPConn conn(sv[0]);
    std::vector<uint8_t> record(vek::MAX_CALLSIGNAL_PACKET_LEN);
    for (;;) {
      conn.SetReadDeadline(std::nullopt);
      vek::TCPConn::IoResult head = conn.ReadSome(record);
      if (!head.Ok()) {
        why = head.error;
        break;
      }
      const auto n = static_cast<std::size_t>(head.n);
      Check(n >= 1 && n <= record.size());
      if (n < record.size()) {
        conn.SetReadDeadline(vek::TCPConn::Clock::now() + std::chrono::seconds(30));
        vek::TCPConn::IoResult rest = conn.ReadFull(std::span(record).subspan(n));
        if (!rest.Ok()) {
          why = rest.error;
          break;
        }
        Check(static_cast<std::size_t>(rest.n) == record.size() - n);
      }
      vek::CallSignal signal;
      Check(signal.Parse(record) == nullptr);
      got.push_back(std::move(signal));
    }
  }  // closes sv[0]
  gLink.fd = -1;
  close(sv[1]);

  const std::size_t len = vek::MAX_CALLSIGNAL_PACKET_LEN;
  const std::size_t whole = stream.size() / len;
  Check(why.fault == vek::NetFault::kEndOfStream);
  Check(gLink.at == stream.size());
  Check(got.size() == whole);
  for (std::size_t i = 0; i < whole; ++i) {
    const std::vector<uint8_t> slice(stream.begin() + static_cast<long>(i * len),
                                     stream.begin() + static_cast<long>((i + 1) * len));
    vek::CallSignal one;
    Check(one.Parse(slice) == nullptr);
    Check(SameRecord(one, got[i]));
  }
  return 0;
}
