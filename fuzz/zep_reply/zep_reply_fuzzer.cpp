// The streaming recognition protocol's reply, as the client reads it: libzepstream's
// ZEP_Recv_Header_Data and ZEP_Recv_Recog_Data on their own, and the whole exchange of the
// daemon's "ZEP" recogniser (stt_zep's RecognizeZep: connect, header, audio blocks, final
// block, reply head, result text, and what it makes of the code and the text).
//
// Why the first version of this target stayed at 37 edges: it wrote the whole reply into a socket
// pair and closed it, so every MSG_WAITALL receive got all it asked for at once. The loops that
// gather a head or a text from several pieces, the retry after a signal, the time-outs, the trace
// of each piece and every send path were unreachable. Here the socket calls are this file's
// (recv, send and connect, while an input runs; any other time they go to the system): the reply
// comes in the pieces the input cuts, any receive or send can be interrupted, time out, fall
// short or fail, and what the client sent is checked by the simulator's request parser.
//
// Input: five control bytes, then the reply.
//   byte 0: bit 0 trace the text to an output file (decoders only); bit 1 the reply is raw bytes
//           (else built: two bytes of code, one byte choosing the announced length (bits 0-1:
//           the text's own length, longer than the text, negative, or above the limit; bits 2-7:
//           by how much), then the text); bit 2 the whole exchange (else the two decoders);
//   byte 1: receive faults: bit i makes the i-th receive fail once, with EINTR (even i) or a
//           time-out (odd i);
//   byte 2: send faults: bits 0-5 make the i-th send interrupted (even i) or short (odd i);
//           bits 6-7 (k > 0) make send 2k-1 fail (the peer is gone);
//   byte 3: the utterance's length: (b % 16) * 700 + b / 16 bytes;
//   byte 4: the number of cuts (low 4 bits), then that many piece lengths (0 counts as 1; the
//           last repeats);
//   the rest: the reply.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "request_parser.h"
#include "stt_zep/stt_zep.h"
#include "zepstream.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

FILE* gSink = nullptr;

// The peer the socket calls talk to while an input runs.
struct Peer {
  bool active = false;
  std::vector<std::uint8_t> reply;
  std::size_t at = 0;  // reply bytes received
  std::vector<std::size_t> lengths;
  std::size_t piece = 0;
  std::size_t pieceLeft = 0;
  unsigned recvFaults = 0;
  unsigned recvCalls = 0;
  unsigned sendFaults = 0;
  unsigned sendCalls = 0;
  std::vector<std::uint8_t> sent;  // what the client sent
};
Peer gPeer;

}  // namespace

extern "C" ssize_t recv(int fd, void* buf, size_t n, int flags) {
  if (!gPeer.active) {
    return static_cast<ssize_t>(syscall(SYS_recvfrom, fd, buf, n, flags, nullptr, nullptr));
  }
  Peer& p = gPeer;
  const unsigned i = p.recvCalls++;
  if (i < 8 && (p.recvFaults & (1u << i)) != 0) {
    errno = i % 2 == 0 ? EINTR : EAGAIN;  // EAGAIN: what SO_RCVTIMEO gives at its time-out
    return -1;
  }
  if (n == 0) return 0;
  if (p.at == p.reply.size()) return 0;  // the server hung up
  if (p.pieceLeft == 0) {
    p.pieceLeft =
        std::min(p.lengths[std::min(p.piece, p.lengths.size() - 1)], p.reply.size() - p.at);
    ++p.piece;
  }
  // MSG_WAITALL gives less than asked only when a signal or the end cuts it short: a piece.
  const std::size_t take = std::min(n, p.pieceLeft);
  std::memcpy(buf, p.reply.data() + p.at, take);
  p.at += take;
  p.pieceLeft -= take;
  return static_cast<ssize_t>(take);
}

extern "C" ssize_t send(int fd, const void* buf, size_t n, int flags) {
  if (!gPeer.active) {
    return static_cast<ssize_t>(syscall(SYS_sendto, fd, buf, n, flags, nullptr, 0));
  }
  Peer& p = gPeer;
  const unsigned i = p.sendCalls++;
  const unsigned broken = (p.sendFaults >> 6) & 3;
  if (broken != 0 && i == 2 * broken - 1) {
    errno = EPIPE;
    return -1;
  }
  std::size_t take = n;
  if (i < 6 && (p.sendFaults & (1u << i)) != 0) {
    if (i % 2 == 0) {
      errno = EINTR;
      return -1;
    }
    take = std::max<std::size_t>(n / 2, 1);  // a send time-out after part of the block
  }
  const auto* b = static_cast<const std::uint8_t*>(buf);
  p.sent.insert(p.sent.end(), b, b + take);
  return static_cast<ssize_t>(take);
}

extern "C" int connect(int fd, const sockaddr* addr, socklen_t len) {
  if (!gPeer.active) return static_cast<int>(syscall(SYS_connect, fd, addr, len));
  return 0;  // the server is always there
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The library traces received text on standard output; keep the fuzzer's console quiet.
  Check(std::freopen("/dev/null", "w", stdout) != nullptr);
  gSink = std::fopen("/dev/null", "w");
  Check(gSink != nullptr);
  return 0;
}

namespace {

// The reply a server would send for the structured form of the input.
std::vector<std::uint8_t> BuildReply(std::span<const std::uint8_t> in) {
  if (in.size() < 3) return {};
  const int mode = in[2] & 3;
  const int by = in[2] >> 2;
  const std::size_t textLength = std::min<std::size_t>(in.size() - 3, ZEP_MAX_RESULT_BYTES);
  int announced = static_cast<int>(textLength);
  if (mode == 1) announced += 1 + by;                    // the server hangs up early
  if (mode == 2) announced = -1 - by;                    // a negative length
  if (mode == 3) announced = ZEP_MAX_RESULT_BYTES + by;  // at or above the limit
  const auto length = static_cast<std::uint16_t>(static_cast<std::int16_t>(announced));
  std::vector<std::uint8_t> out(4 + textLength);
  out[0] = in[0];
  out[1] = in[1];
  out[2] = static_cast<std::uint8_t>(length & 0xFF);
  out[3] = static_cast<std::uint8_t>(length >> 8);
  if (textLength > 0) std::memcpy(out.data() + 4, in.data() + 3, textLength);
  return out;
}

int Int16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)));
}

void Decoders(const std::vector<std::uint8_t>& reply, FILE* output) {
  const int fd = 1000;  // any number: the calls never reach the system
  int code = 0;
  int len = 0;
  const int head = ZEP_Recv_Header_Data(fd, &code, &len);
  Check(head == ZEP_RECV_HEAD_OK || head == ZEP_ERR_RECV_HEAD);
  Check(code >= -32768 && code <= 32767 && len >= -32768 && len <= 32767);
  if (head != ZEP_RECV_HEAD_OK) {
    Check(code == 0 && len == 0);
  } else {
    Check(reply.size() >= 4 && code == Int16(reply, 0) && len == Int16(reply, 2));
  }

  constexpr std::size_t kGuard = 32;
  char result[ZEP_RESULT_BUFFER_BYTES + kGuard];
  std::memset(result, 'g', sizeof result);
  std::strcpy(result, "kept");
  const int rc = ZEP_Recv_Recog_Data(fd, len, result, output);
  if (rc == ZEP_RECV_OK) {
    Check(len >= 0 && len <= ZEP_MAX_RESULT_BYTES);
    Check(std::strlen(result) <= static_cast<std::size_t>(len));
    if (head == ZEP_RECV_HEAD_OK) {
      // The text is what followed the head, up to its first NUL.
      Check(reply.size() >= 4 + static_cast<std::size_t>(len));
      Check(std::memcmp(result, reply.data() + 4, std::strlen(result)) == 0);
    }
  } else {
    Check(rc == ZEP_ERR_RECV && std::strcmp(result, "kept") == 0);
  }
  for (std::size_t i = ZEP_RESULT_BUFFER_BYTES; i < sizeof result; ++i) Check(result[i] == 'g');
}

void Exchange(const std::vector<std::uint8_t>& reply, std::size_t utteranceBytes) {
  const std::vector<std::uint8_t> utterance(utteranceBytes, 0x11);
  const vek::STTEngineResult r = vek::RecognizeZep(
      utterance, vek::ZepSettings{"127.0.0.1", 7000, std::chrono::milliseconds(50)});
  const bool ok = r.err == vek::VEKERRSTTOK;
  Check(ok ? !r.text.empty() : r.text.empty() && r.err == vek::VEKERRSTTFail);

  // What the client sent, as the simulator reads it.
  zepsim::RequestParser parser;
  const bool wellFormed = parser.Feed(gPeer.sent.data(), gPeer.sent.size());
  Check(wellFormed);
  if (gPeer.recvCalls > 0) {
    // Every block went out before the reply was read.
    Check(parser.headerDone() && parser.finalComplete());
    Check(parser.Field("USER") == vek::kSttZepUser && parser.Field("FTYPE") == vek::kSttZepType);
    Check(parser.audioBytes() == utteranceBytes);
    Check(parser.audioBlocks() ==
          (utteranceBytes + vek::kSttZepBlockBytes - 1) / vek::kSttZepBlockBytes);
    Check(parser.speechFrame() == vek::kSttZepSampleRate / 160);
  }
  if (ok) {
    // A text only from a whole reply with a code of 0 or more: the text up to its first NUL.
    Check(reply.size() >= 4);
    const int code = Int16(reply, 0);
    const int size = Int16(reply, 2);
    Check(code >= 0 && size > 0 && size <= ZEP_MAX_RESULT_BYTES);
    Check(reply.size() >= 4 + static_cast<std::size_t>(size));
    Check(r.text.size() <= static_cast<std::size_t>(size));
    Check(std::memcmp(r.text.data(), reply.data() + 4, r.text.size()) == 0);
    Check(r.text.size() == static_cast<std::size_t>(size) || reply[4 + r.text.size()] == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  if (size < 5) return 0;
  const bool trace = (input[0] & 1) != 0;
  const bool raw = (input[0] & 2) != 0;
  const bool exchange = (input[0] & 4) != 0;
  gPeer = Peer{};
  gPeer.recvFaults = input[1];
  gPeer.sendFaults = input[2];
  const std::size_t utteranceBytes = (input[3] % 16) * 700u + input[3] / 16u;
  const std::size_t cuts = input[4] & 15;
  std::size_t at = 5;
  for (std::size_t i = 0; i < cuts && at < size; ++i) {
    gPeer.lengths.push_back(std::max<std::size_t>(input[at++], 1));
  }
  if (gPeer.lengths.empty()) gPeer.lengths.push_back(1u << 20);
  const std::span<const std::uint8_t> rest(input + at, size - at);
  gPeer.reply = raw ? std::vector<std::uint8_t>(rest.begin(), rest.end()) : BuildReply(rest);
  const std::vector<std::uint8_t> reply = gPeer.reply;

  gPeer.active = true;
  if (exchange) {
    Exchange(reply, utteranceBytes);
  } else {
    Decoders(reply, trace ? gSink : nullptr);
  }
  gPeer.active = false;
  return 0;
}
