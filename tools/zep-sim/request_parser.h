// Reads what a streaming recognition client sends, block by block, from bytes in any pieces:
//
//   header  int16 L (1..1022), then L bytes of "KEY=value&KEY=value..." text
//   block   a 6-byte head: int32 count, int16 frame rate (sample rate / 160)
//           count 0..32767: an audio block of count bytes follows
//           count -1:       the final block; its payload (16000 or 25600 bytes) follows
//
// All integers are little-endian. Anything else makes the stream malformed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zepsim {

class RequestParser {
 public:
  enum class Stage { kHeaderLength, kHeaderText, kBlockHead, kAudio, kFinal, kBroken };

  static constexpr int kMaxHeaderText = 1022;           // the client builds it in 1024 bytes
  static constexpr int32_t kMaxAudioBytes = 32767;      // the client counts audio in a short
  static constexpr std::size_t kMinFinalBytes = 16000;  // the shorter of the two final payloads

  // Takes the next bytes of the stream. Returns false once the stream is malformed (error() says
  // why); later bytes are then ignored.
  bool Feed(const std::uint8_t* data, std::size_t n);

  Stage stage() const { return stage_; }
  bool headerDone() const { return stage_ >= Stage::kBlockHead && stage_ != Stage::kBroken; }
  bool finalSeen() const { return finalSeen_; }
  // The final block's shorter payload has fully arrived: the server may answer.
  bool finalComplete() const { return finalSeen_ && finalBytes_ >= kMinFinalBytes; }

  const std::string& header() const { return header_; }
  // The value of `key` in the header text, or "" when it is absent.
  std::string Field(std::string_view key) const;
  std::size_t audioBlocks() const { return audioBlocks_; }
  std::size_t audioBytes() const { return audioBytes_; }
  int speechFrame() const { return speechFrame_; }
  // Bytes received after the final block's head (its payload and anything behind it).
  std::size_t finalBytes() const { return finalBytes_; }
  const std::string& error() const { return error_; }

 private:
  // Collects a fixed-size field across pieces; true once `size` bytes are in field_.
  bool TakeField(const std::uint8_t*& data, std::size_t& n, std::size_t size);
  void OnHeaderLength();
  void OnBlockHead();
  void Fail(std::string why);

  Stage stage_ = Stage::kHeaderLength;
  std::string field_;
  std::string header_;
  std::size_t want_ = 0;
  std::size_t audioBlocks_ = 0;
  std::size_t audioBytes_ = 0;
  bool finalSeen_ = false;
  int speechFrame_ = 0;
  std::size_t finalBytes_ = 0;
  std::string error_;
};

}  // namespace zepsim
