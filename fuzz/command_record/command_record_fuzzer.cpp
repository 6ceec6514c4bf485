// The command record on the gateway's side of its connection: the service's record (86 bytes)
// and the audio it announces, fed to callsim's CommandAssembler in pieces cut anywhere, the way
// reads split a TCP stream. Input:
//   byte 0: bit 0 hand over when complete, bit 1 the peer closed, bit 2 timed out, bit 3 the
//           record is the service's own encoding (vek::Response::GetData) of fields taken from
//           the input instead of raw bytes; bit 4 leaves a raw record's audio length as it is
//           (else its top six bytes are cleared, so that the audio can arrive);
//   byte 1: the number of cuts (low 4 bits), then that many bytes of piece lengths;
//   the rest: the stream (bit 3: command, result code, payload length, agent and number texts
//           first, then the audio).
// Checks: the hand-over comes once at most, the record is the stream's first 86 bytes, the
// fields read back what the service encoded, and no byte is lost or invented (audio + surplus).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "command_assembler.h"
#include "recorddata/responsecs.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

uint64_t LE(const uint8_t* p, std::size_t width) {
  uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v |= uint64_t{p[i]} << (8 * i);
  return v;
}

std::string Cut(const std::string& s, std::size_t width) {
  std::string t = s.substr(0, std::min(width, s.size()));
  return t.substr(0, std::strlen(t.c_str()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool handOver = (data[0] & 1) != 0;
  const bool peerClosed = (data[0] & 2) != 0;
  const bool timedOut = (data[0] & 4) != 0;
  const bool encoded = (data[0] & 8) != 0;
  const std::size_t cuts = data[1] & 15;
  std::size_t at = 2;
  std::vector<std::size_t> pieces;
  for (std::size_t i = 0; i < cuts && at < size; ++i) pieces.push_back(data[at++]);
  std::span<const uint8_t> rest(data + at, size - at);

  std::vector<uint8_t> stream;
  std::optional<vek::Response> sent;
  if (encoded) {
    // Fields: 4 + 4 + 8 bytes of numbers, then two texts of a length byte each.
    if (rest.size() < 18) return 0;
    const auto command = static_cast<int64_t>(LE(rest.data(), 4));
    const auto result = static_cast<int64_t>(LE(rest.data() + 4, 4));
    // The audio length is kept small: the assembler waits for all of it.
    const auto payload = static_cast<int64_t>(LE(rest.data() + 8, 8) % 4096);
    std::size_t p = 16;
    auto text = [&]() {
      const std::size_t n =
          p < rest.size() ? std::min<std::size_t>(rest[p], rest.size() - p - 1) : 0;
      std::string t =
          p < rest.size() ? std::string(reinterpret_cast<const char*>(&rest[p + 1]), n) : "";
      p += 1 + n;
      return t;
    };
    std::string agent = text();
    std::string tel = text();
    sent = vek::NewResponse(agent, tel, command, result, payload);
    const auto record = sent->GetData();
    Check(record.size() == callsim::kCommandRecordLen);
    stream.assign(record.begin(), record.end());
    if (p < rest.size())
      stream.insert(stream.end(), rest.begin() + static_cast<long>(p), rest.end());
  } else {
    stream.assign(rest.begin(), rest.end());
    // Most random records announce gigabytes, which the assembler reserves (16 MiB at most) and
    // then waits for: keep the announced length below 64 KiB unless bit 4 asks for any.
    if ((data[0] & 16) == 0 && stream.size() >= 16) std::memset(&stream[10], 0, 6);
  }

  callsim::CommandAssembler a(handOver);
  std::vector<callsim::ReceivedCommand> got;
  std::size_t fed = 0;
  std::size_t piece = 0;
  while (fed < stream.size()) {
    std::size_t n = stream.size() - fed;
    if (piece < pieces.size()) n = std::min(n, pieces[piece++]);
    // A piece of its own copy, exactly its size: a read past it is a heap overflow.
    std::vector<uint8_t> bytes(stream.begin() + static_cast<long>(fed),
                               stream.begin() + static_cast<long>(fed + n));
    if (auto c = a.Feed(bytes)) got.push_back(std::move(*c));
    fed += n;
  }
  if (auto c = a.End(peerClosed, timedOut)) got.push_back(std::move(*c));
  const uint64_t surplus = a.TakeSurplus();
  Check(a.TakeSurplus() == 0);
  Check(got.size() <= 1);
  if (got.empty()) {
    // Nothing handed over: only a silent connection that did not time out.
    Check(stream.empty() && !timedOut);
    return 0;
  }
  const callsim::ReceivedCommand& c = got.front();
  const std::size_t recordBytes = std::min(stream.size(), callsim::kCommandRecordLen);
  Check(c.recordBytes == recordBytes);
  Check(recordBytes == 0 || std::memcmp(c.record.data(), stream.data(), recordBytes) == 0);
  for (std::size_t i = recordBytes; i < c.record.size(); ++i) Check(c.record[i] == 0);
  Check(c.command == static_cast<uint32_t>(LE(c.record.data(), 4)));
  Check(c.resultCode == static_cast<uint32_t>(LE(c.record.data() + 4, 4)));
  Check(c.payloadLen == LE(c.record.data() + 8, 8));
  Check(c.agentName.size() <= 20 && c.telNo.size() <= 50);
  Check(c.audio.size() + surplus == stream.size() - recordBytes);
  Check(
      std::equal(c.audio.begin(), c.audio.end(), stream.begin() + static_cast<long>(recordBytes)));
  if (handOver && c.Complete()) Check(!c.peerClosed && !c.timedOut);
  if (!handOver) Check(surplus == 0 && c.peerClosed == peerClosed && c.timedOut == timedOut);
  if (sent) {
    // What the service encoded reads back as it was meant.
    Check(c.command == sent->command && c.resultCode == sent->resultCode);
    Check(c.payloadLen == sent->payloadLen);
    Check(c.agentName == Cut(sent->agentName, 20) && c.telNo == Cut(sent->telNo, 50));
  }
  return 0;
}
