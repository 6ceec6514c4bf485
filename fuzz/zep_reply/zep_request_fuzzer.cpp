// Feeds arbitrary client bytes, cut into pieces, to the simulator's request decoder. Input: one
// byte choosing the piece size, then the stream.
#include <cstdint>
#include <cstdlib>

#include "request_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  ++data;
  --size;
  zepsim::RequestParser p;
  for (std::size_t at = 0; at < size; at += piece) {
    const std::size_t n = size - at < piece ? size - at : piece;
    const bool ok = p.Feed(data + at, n);
    if (ok != (p.stage() != zepsim::RequestParser::Stage::kBroken)) std::abort();
  }
  if (p.finalComplete() && p.stage() != zepsim::RequestParser::Stage::kFinal) std::abort();
  if (p.header().size() > zepsim::RequestParser::kMaxHeaderText) std::abort();
  if (p.audioBytes() + p.finalBytes() + p.header().size() > size) std::abort();
  (void)p.Field("USER");
  return 0;
}
