// tts-sim: a TTS server speaking the server side of the raxonet protocol, for tests (in-process
// on a loopback port) and as a command-line tool.
//
// It answers INIT with its voice values, every synthesis keyword (OPEN, SBUFFER, BUFFER,
// FTPFILE, SFILE, RFILE and their "_VC" forms) with real 16-bit PCM audio (a tone, or espeak-ng
// speech) and the highlight, lip-sync and bookmark data the flags ask for, streams audio on
// READ and ends it on CLOSE, and obeys the control commands (START, STOP, RESTART, EXIT, STAT,
// USAGE, CHANNEL, QUIT), also START as a UDP datagram. Faults (raw replies, "-ERR" codes,
// silence, closing mid-reply, delays) can be injected at any step, and slow peers configured.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ttssim {

enum class Voice {
  kTone,    // a sine tone whose length follows the text's length
  kEspeak,  // espeak-ng speech of the text, resampled to the sample rate
};

struct Config {
  std::string host = "127.0.0.1";
  uint16_t port = 0;  // 0: any free port (see Server::port)
  bool udp = true;    // also take the "START\r\n" datagram on the same port number
  Voice voice = Voice::kTone;
  std::string espeakVoice = "en";
  int toneHz = 440;
  int msPerChar = 60;  // tone length per byte of text
  int minMs = 200;
  // The INIT reply data, joined with ':': version, maxopen, pitch, speed, volume, sample_rate
  // and up to four option values. The sample rate (sixth field) is the audio's rate.
  std::vector<std::string> initFields = {"TTSSIM-1.0", "1024", "100", "100", "100", "8000"};
  // SFILE/RFILE: write the speech into this directory under the base name of the requested
  // path. Empty: the path is only recorded (a server never writes where a client says).
  std::string serverFileDir;
  int replyDelayMs = 0;                // slow peer: every reply waits this long
  std::size_t trickleBytes = 0;        // slow peer: replies go out in pieces of this many bytes
  int trickleDelayMs = 0;              // with this pause between pieces
  bool record = true;                  // keep the bytes each connection received (Transcripts)
  std::size_t maxPayload = 64u << 20;  // longer text + upload payloads are refused
};

// A deviation from the normal reply at one step of a conversation.
struct Fault {
  enum class Kind {
    kRaw,           // send `raw` instead of the reply
    kError,         // send "-ERR <code>\r\n" instead of the reply
    kClose,         // close the connection without replying
    kSilent,        // never reply; keep the connection open
    kCloseMidData,  // send the reply line and half of its data, then close
    kDelay,         // send the normal reply after delayMs
  };
  // The step: a request keyword as sent ("INIT", "BUFFER_VC", "OPEN", "READ", "CLOSE", "STAT",
  // "QUIT", ...), "PAYLOAD" for the reply to a synthesis payload, or "HIGHLIGHT", "LIPSYNC",
  // "BOOKMARK" for the side-data replies.
  std::string step;
  Kind kind = Kind::kRaw;
  std::string raw;
  int code = 0;
  int delayMs = 0;
  int skip = 0;   // let this many matching steps pass first
  int times = 1;  // apply this many times (-1: always)

  static Fault Raw(std::string step, std::string bytes) {
    return Make(std::move(step), Kind::kRaw, std::move(bytes), 0, 0);
  }
  static Fault Error(std::string step, int serverCode) {
    return Make(std::move(step), Kind::kError, {}, serverCode, 0);
  }
  static Fault Close(std::string step) { return Make(std::move(step), Kind::kClose, {}, 0, 0); }
  static Fault Silent(std::string step) { return Make(std::move(step), Kind::kSilent, {}, 0, 0); }
  static Fault CloseMidData(std::string step) {
    return Make(std::move(step), Kind::kCloseMidData, {}, 0, 0);
  }
  static Fault Delay(std::string step, int ms) {
    return Make(std::move(step), Kind::kDelay, {}, 0, ms);
  }
  Fault& Skip(int n) {
    skip = n;
    return *this;
  }
  Fault& Times(int n) {
    times = n;
    return *this;
  }

 private:
  static Fault Make(std::string step, Kind kind, std::string bytes, int serverCode, int ms) {
    Fault f;
    f.step = std::move(step);
    f.kind = kind;
    f.raw = std::move(bytes);
    f.code = serverCode;
    f.delayMs = ms;
    return f;
  }
};

// Side data the simulator sends after the speech when the flags ask for it (bit 16 highlight,
// 32 lip-sync, 64 bookmark): one line per word "number offset length"; one line per 100 ms of
// audio "milliseconds shape"; "0 begin" and "<ms> end".
std::string HighlightData(const std::string& text);
std::string LipsyncData(const std::string& text, std::size_t audioMs);
std::string BookmarkData(std::size_t audioMs);

// Service status as STAT reports it; STOP and EXIT make synthesis and INIT fail with
// "-ERR 300" until START or RESTART.
enum class Status { kRunning = 1, kStopped = 2, kExited = 3 };

class Server {
 public:
  explicit Server(Config config = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and starts serving on a thread of its own. False (and *error) when binding fails.
  bool Start(std::string* error = nullptr);
  // Stops serving and closes every connection. Safe to call twice.
  void Stop();

  uint16_t port() const;
  uint16_t udpPort() const;  // 0 when no UDP socket is bound

  void AddFault(const Fault& fault);
  void ClearFaults();

  // The bytes received on each connection, in accept order (empty when not recording).
  std::vector<std::string> Transcripts() const;
  std::string LastTranscript() const;
  std::size_t Connections() const;
  std::vector<std::string> Datagrams() const;
  Status status() const;
  int OpenChannels() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ttssim
