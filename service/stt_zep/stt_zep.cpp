/*
 * Carries one utterance through a complete exchange with the recognition server: connect, header,
 * audio blocks, final block, reply head, reply text. The order is the protocol's, and the first
 * step that fails ends the exchange with a cause naming it. A connection is opened for each call
 * and nothing is kept between calls, so the engine holds no state but its time-out.
 */
#include "stt_zep/stt_zep.h"

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "zepstream.h"

namespace vek {

namespace {

STTEngineResult Fail(const std::string& cause) { return {"", VekErr(VEKERRSTTFail, cause)}; }

// Closes the connection on every way out.
class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  ~Connection() { ZEP_Disconnect(fd_); }
  // A copy would disconnect the same descriptor a second time.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

void SetTimeouts(int fd, std::chrono::milliseconds timeout) {
  // A zero timeval means no time-out at all to the socket, so zero and negative waits are raised
  // to 1 ms.
  const auto ms = std::max<int64_t>(timeout.count(), 1);
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  // The remainder goes in as microseconds: 2500 ms becomes 2 s and 500000 us.
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

STTEngineResult RecognizeZep(std::span<const uint8_t> utterance, const ZepSettings& settings) {
  const std::string server = fmt::format("{}:{}", settings.address, settings.port);
  if (settings.address.empty()) {
    return Fail("the recognition server address (STT srcIP) is empty");
  }
  // Checked before connecting, so a bad setting fails without opening a socket.
  if (settings.port <= 0 || settings.port > 65535) {
    return Fail(
        fmt::format("the recognition server port (STT port) {} is not 1 to 65535", settings.port));
  }

  std::string host = settings.address;  // the library takes a modifiable text
  const int fd = ZEP_Connect_To_Server(host.data(), settings.port);
  if (fd == ZEP_ERR_RESOLVE) {
    return Fail("cannot resolve the recognition server address " + settings.address);
  }
  if (fd < 0) return Fail("cannot connect to the recognition server at " + server);
  // Owns the descriptor only once it is known to be valid; each return from here on closes it.
  Connection conn(fd);
  SetTimeouts(fd, settings.ioTimeout);

  std::string user = kSttZepUser, type = kSttZepType;
  int rc = ZEP_Send_Header_Data(fd, user.data(), type.data());
  if (rc != ZEP_SEND_OK) {
    return Fail(fmt::format("header not sent to the recognition server at {} ({})", server, rc));
  }

  const size_t total = utterance.size();
  // Rounds up: 9280 bytes make 6 blocks, the last of 1280. An empty utterance makes none, and only
  // the final block follows the header.
  const size_t blocks = (total + kSttZepBlockBytes - 1) / kSttZepBlockBytes;
  // One buffer serves each block in turn; the head is rewritten every time because the last block
  // may be shorter.
  std::vector<char> block(ZEP_BLOCK_HEAD_BYTES + kSttZepBlockBytes);
  for (size_t k = 0; k < blocks; ++k) {
    const size_t at = k * kSttZepBlockBytes;
    const size_t n = std::min<size_t>(kSttZepBlockBytes, total - at);
    ZEP_Put_Block_Head(block.data(), static_cast<int32_t>(n), kSttZepSampleRate);
    std::memcpy(block.data() + ZEP_BLOCK_HEAD_BYTES, utterance.data() + at, n);
    rc = ZEP_Send_Audio_Data(fd, block.data(), static_cast<short>(n));
    if (rc != ZEP_SEND_OK) {
      return Fail(fmt::format("audio block {} of {} not sent to the recognition server at {} ({})",
                              k + 1, blocks, server, rc));
    }
  }

  // The final block's payload follows its head in our buffer: silence.
  std::vector<char> last(ZEP_Final_Block_Bytes(kSttZepFinalType), 0);
  rc = ZEP_Send_Final_Data(fd, last.data(), kSttZepSampleRate, kSttZepFinalType);
  if (rc != ZEP_SEND_OK) {
    return Fail(
        fmt::format("final block not sent to the recognition server at {} ({})", server, rc));
  }

  int code = 0, size = 0;
  if (ZEP_Recv_Header_Data(fd, &code, &size) != ZEP_RECV_HEAD_OK) {
    return Fail(fmt::format(
        "no reply from the recognition server at {} (it hung up or was silent for {} ms)", server,
        settings.ioTimeout.count()));
  }
  // The size comes from the server and decides how much is read into the fixed buffer below, so it
  // must be checked first.
  if (size < 0 || size > ZEP_MAX_RESULT_BYTES) {
    return Fail(fmt::format("malformed reply from the recognition server at {}: code {}, size {}",
                            server, code, size));
  }
  // Zero-filled, so bytes that the receive leaves untouched read as the end of the text.
  char text[ZEP_RESULT_BUFFER_BYTES] = {};
  if (ZEP_Recv_Recog_Data(fd, size, text, nullptr) != ZEP_RECV_OK) {
    return Fail(
        fmt::format("the result of {} bytes did not arrive whole from the recognition server at {}",
                    size, server));
  }
  // Judged only after the text has been read, because a refusal carries its reason there: code -3
  // with the text "busy" ends up in the cause.
  if (code < 0) {
    return Fail(fmt::format("the recognition server at {} refused the utterance: code {}, {}",
                            server, code, text));
  }
  if (text[0] == '\0') {
    return Fail(
        fmt::format("the recognition server at {} recognised nothing (code {})", server, code));
  }
  return {std::string(text), VEKERRSTTOK};
}

STTEngine MakeZepEngine(std::chrono::milliseconds ioTimeout) {
  // Address and port are taken from the configuration passed with each call; only the time-out is
  // fixed when the engine is made.
  return [ioTimeout](std::span<const uint8_t> utterance, const STTConfig& conf) {
    return RecognizeZep(utterance, ZepSettings{conf.SrcIP, conf.Port, ioTimeout});
  };
}

void RegisterZepEngine() { RegisterSTTEngine("ZEP", MakeZepEngine()); }

}  // namespace vek
