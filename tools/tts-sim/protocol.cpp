/*
 * Turns the bytes a client sends into delayed reply chunks, with scripted faults put in where they
 * are due. Feed buffers input and alternates between lines, which OnLine hands on by keyword, and
 * the payload after an accepted synthesis line, which OnPayload handles. Reply asks TakeFault what
 * to do at the named step, and its Outcome tells the handler how to go on. Status, channel table
 * and fault counters are shared under shared_.lock, a plain mutex, so it must be released before
 * Reply or status is called.
 */
#include "protocol.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "audio.h"

namespace ttssim {
namespace {

constexpr std::size_t kMaxLine = 4096;  // a request line longer than this is a protocol error
// Ten minutes; at 8000 Hz that is already 9.6 million bytes of PCM. The cap also keeps the length
// within int for Tone.
constexpr int kMaxToneMs = 10 * 60 * 1000;

// Server codes of the simulator's "-ERR" replies.
constexpr int kErrProtocol = 71;    // malformed or unknown request
constexpr int kErrStopped = 300;    // "Service stopped, Try again"
constexpr int kErrNoChannel = 304;  // READ or CLOSE without an open channel

std::vector<std::string> SplitSpaces(const std::string& line) {
  std::vector<std::string> tokens;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    std::size_t j = line.find(' ', i);
    if (j == std::string::npos) j = line.size();
    if (j > i) tokens.push_back(line.substr(i, j - i));
    i = j;
  }
  return tokens;
}

// The whole string must be a decimal number. The empty check is needed because strtoll on "" stops
// at the terminator, which the last test would take as success. *value can change on failure too:
// "12x" stores 12 and returns false.
bool ParseInt(const std::string& s, long long* value) {
  if (s.empty()) return false;
  char* end = nullptr;
  *value = std::strtoll(s.c_str(), &end, 10);
  return end != nullptr && *end == '\0';
}

std::string Join(const std::vector<std::string>& parts, std::size_t from, std::size_t to,
                 const char* sep) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += sep;
    out += parts[i];
  }
  return out;
}

std::string ErrLine(int code) { return "-ERR " + std::to_string(code) + "\r\n"; }

std::string Seconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", s);
  return buf;
}

// "OPEN_VC" and "OPEN" both give the base "OPEN", so later code can compare the base alone; on
// false *base is left as it was.
bool IsSynthesisKeyword(const std::string& keyword, std::string* base) {
  static const char* const kBases[] = {"OPEN", "SBUFFER", "BUFFER", "FTPFILE", "SFILE", "RFILE"};
  for (const char* b : kBases) {
    std::string k = b;
    if (keyword == k || keyword == k + "_VC") {
      *base = k;
      return true;
    }
  }
  return false;
}

// The rate is the sixth INIT field, so the audio and the INIT reply share one setting. A field
// that is absent, not a number or outside 1 to 192000 gives 8000.
int SampleRate(const Config& c) {
  long long rate = 0;
  if (c.initFields.size() > 5 && ParseInt(c.initFields[5], &rate) && rate > 0 && rate <= 192000)
    return static_cast<int>(rate);
  return 8000;
}

void WriteServerFile(const Config& c, const std::string& path, const std::string& audio) {
  if (c.serverFileDir.empty()) return;
  std::size_t slash = path.find_last_of('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty() || base == "." || base == "..") return;
  std::ofstream(c.serverFileDir + "/" + base, std::ios::binary)
      .write(audio.data(), static_cast<std::streamsize>(audio.size()));
}

}  // namespace

// Returns the first fault that is due. With skip 1 and times 2, the second and third pass through
// the step get the fault and the fourth does not; a negative times has no limit. A fault that
// fires returns at once, so later entries for the same step do not count that pass.
std::optional<Fault> Shared::TakeFault(const std::string& step) {
  std::lock_guard<std::mutex> guard(lock);
  for (FaultState& f : faults) {
    if (f.fault.step != step) continue;
    ++f.seen;
    if (f.seen <= f.fault.skip) continue;
    if (f.fault.times >= 0 && f.applied >= f.fault.times) continue;
    ++f.applied;
    return f.fault;
  }
  return std::nullopt;
}

std::string HighlightData(const std::string& text) {
  // One line per word: word number, byte offset in the text, byte length.
  std::string out;
  // "hi all" gives the lines "0 0 2" and "1 3 3".
  int word = 0;
  for (std::size_t i = 0; i < text.size();) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t j = i;
    while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j]))) ++j;
    if (j > i)
      out += std::to_string(word++) + " " + std::to_string(i) + " " + std::to_string(j - i) + "\n";
    i = j;
  }
  return out;
}

std::string LipsyncData(const std::string& text, std::size_t audioMs) {
  // One mouth shape every 100 ms, taken from the text at the matching position.
  static const char kShapes[] = "AEIOUM";
  std::string out;
  for (std::size_t t = 0; t < audioMs; t += 100) {
    // t stays below audioMs, so the index stays below the text's length. For 10 bytes and 250 ms
    // the steps 0, 100 and 200 read bytes 0, 4 and 8.
    std::size_t at = text.empty() ? 0 : t * text.size() / std::max<std::size_t>(audioMs, 1);
    unsigned char c = text.empty() ? 0 : static_cast<unsigned char>(text[at]);
    out += std::to_string(t) + " " + kShapes[c % 6] + "\n";
  }
  return out;
}

std::string BookmarkData(std::size_t audioMs) {
  return "0 begin\n" + std::to_string(audioMs) + " end\n";
}

Session::~Session() { EndChannel(); }

// Does nothing without a channel, so OPEN, CLOSE and the destructor can each call it. The
// destructor's call takes a client that left without CLOSE out of the shared table.
void Session::EndChannel() {
  if (channel_ < 0) return;
  std::lock_guard<std::mutex> guard(shared_.lock);
  shared_.channels.erase(channel_);
  channel_ = -1;
}

// One call may complete several requests or none: input stays in in_ until a line or a payload is
// whole, and bytes beyond it serve the next round. After kSilent or closeNow_ further input is
// dropped.
void Session::Feed(const char* data, std::size_t size, std::vector<Chunk>& out) {
  if (state_ == State::kSilent || closeNow_) return;
  in_.append(data, size);
  while (!closeNow_ && state_ != State::kSilent) {
    if (state_ == State::kPayload) {
      if (in_.size() < synth_.textLength + synth_.uploadSize) return;
      OnPayload(out);
      continue;
    }
    std::size_t lf = in_.find('\n');
    if (lf == std::string::npos) {
      if (in_.size() > kMaxLine) {
        out.push_back({ErrLine(kErrProtocol), shared_.config.replyDelayMs, true});
        state_ = State::kSilent;
      }
      return;
    }
    std::string line = in_.substr(0, lf + 1);
    in_.erase(0, lf + 1);
    OnLine(line, out);
  }
}

// Queues one answer, or what a due fault puts in its place. kSent means line and data were queued
// whole, perhaps with extra delay; after kRaw or kError something else was queued and the session
// goes on; kEnded means closeNow_ or kSilent is set, which stops Feed's loop, so callers must add
// nothing more.
Session::Outcome Session::Reply(const std::string& step, const std::string& line,
                                const std::string& data, std::vector<Chunk>& out) {
  int delay = shared_.config.replyDelayMs;
  std::optional<Fault> f = shared_.TakeFault(step);
  if (!f) {
    out.push_back({line + data, delay, false});
    return Outcome::kSent;
  }
  switch (f->kind) {
    case Fault::Kind::kRaw:
      out.push_back({f->raw, delay, false});
      return Outcome::kRaw;
    case Fault::Kind::kError:
      out.push_back({ErrLine(f->code), delay, false});
      return Outcome::kError;
    case Fault::Kind::kDelay:
      out.push_back({line + data, delay + f->delayMs, false});
      return Outcome::kSent;
    case Fault::Kind::kClose:
      closeNow_ = true;
      return Outcome::kEnded;
    case Fault::Kind::kSilent:
      state_ = State::kSilent;
      return Outcome::kEnded;
    case Fault::Kind::kCloseMidData:
      out.push_back({line + data.substr(0, data.size() / 2), delay, true});
      state_ = State::kSilent;
      return Outcome::kEnded;
  }
  return Outcome::kEnded;
}

void Session::OnLine(const std::string& raw, std::vector<Chunk>& out) {
  std::string line = raw;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  std::vector<std::string> tokens = SplitSpaces(line);
  if (tokens.empty()) {
    Reply("", ErrLine(kErrProtocol), "", out);
    return;
  }
  const std::string& keyword = tokens[0];
  std::string base;
  if (keyword == "INIT") {
    bool running = status() == Status::kRunning;
    std::string data = Join(shared_.config.initFields, 0, shared_.config.initFields.size(), ":");
    if (!running)
      Reply("INIT", ErrLine(kErrStopped), "", out);
    else
      Reply("INIT", "+OK " + std::to_string(data.size()) + "\r\n", data, out);
  } else if (IsSynthesisKeyword(keyword, &base)) {
    OnSynthesisLine(keyword, tokens, out);
  } else if (keyword == "READ") {
    OnRead(tokens, out);
  } else if (keyword == "CLOSE") {
    OnClose(out);
  } else {
    OnControl(keyword, tokens, out);
  }
}

Status Session::status() const {
  std::lock_guard<std::mutex> guard(shared_.lock);
  return shared_.status;
}

void Session::OnSynthesisLine(const std::string& keyword, const std::vector<std::string>& tokens,
                              std::vector<Chunk>& out) {
  Synthesis s{};
  s.keyword = keyword;
  IsSynthesisKeyword(keyword, &s.base);
  bool ok = tokens.size() >= 17;
  for (std::size_t i = 0; ok && i < 16; ++i) ok = ParseInt(tokens[i + 1], &s.fields[i]);
  bool withPath = s.base == "FTPFILE" || s.base == "SFILE" || s.base == "RFILE";
  long long vc = 0;
  if (ok && withPath) {
    std::size_t end = tokens.size();
    // A last number counts as vc only when another token is left for the path: "a.wav 3" gives the
    // path a.wav, while a lone "3" is itself the path. Path words are joined again by single
    // spaces.
    if (end - 17 >= 2 && ParseInt(tokens[end - 1], &vc)) --end;  // the trailing vc field
    ok = end > 17;
    if (ok) s.path = Join(tokens, 17, end, " ");
  } else if (ok) {
    ok = tokens.size() == 17 || (tokens.size() == 18 && ParseInt(tokens[17], &vc));
  }
  // Fields 13 and 14 are the byte counts of text and upload. Both are known to be non-negative
  // before the cast, and the sum of two such values fits in unsigned long long, so huge lengths
  // cannot wrap to below maxPayload.
  ok = ok && s.fields[13] >= 0 && s.fields[14] >= 0 &&
       static_cast<unsigned long long>(s.fields[13]) +
               static_cast<unsigned long long>(s.fields[14]) <=
           shared_.config.maxPayload;
  if (!ok) {
    // Without usable lengths there is no telling where a payload would end, so no further line is
    // read.
    out.push_back({ErrLine(kErrProtocol), shared_.config.replyDelayMs, true});
    state_ = State::kSilent;
    return;
  }
  if (status() != Status::kRunning) {
    Reply(keyword, ErrLine(kErrStopped), "", out);
    return;
  }
  s.textLength = static_cast<std::size_t>(s.fields[13]);
  s.uploadSize = static_cast<std::size_t>(s.fields[14]);
  // After an error reply or the end of the conversation no payload will come.
  Outcome outcome = Reply(keyword, "+OK 0\r\n", "", out);
  if (outcome == Outcome::kError || outcome == Outcome::kEnded) return;
  synth_ = s;
  state_ = State::kPayload;
}

// An empty result from espeak-ng falls back to the tone. Speed affects espeak-ng only, pitch and
// volume the tone only. *seconds is the time spent making the audio, not its length.
std::string Session::Speak(const std::string& text, const Synthesis& s, double* seconds) const {
  auto start = std::chrono::steady_clock::now();
  const Config& c = shared_.config;
  int rate = SampleRate(c);
  int pitch = static_cast<int>(s.fields[3]);
  int speed = static_cast<int>(s.fields[4]);
  int volume = static_cast<int>(s.fields[5]);
  std::string pcm;
  if (c.voice == Voice::kEspeak) pcm = EspeakSpeech(text, c.espeakVoice, rate, speed, nullptr);
  if (pcm.empty()) {
    // At 60 ms per byte, 5 bytes last 300 ms unless minMs is higher. Pitch is a percentage: 120
    // turns 440 Hz into 528.
    long long ms = std::max<long long>(
        c.minMs, static_cast<long long>(c.msPerChar) * static_cast<long long>(text.size()));
    int hz = pitch > 0 ? c.toneHz * pitch / 100 : c.toneHz;
    pcm = Tone(hz, static_cast<int>(std::min<long long>(ms, kMaxToneMs)), rate, volume);
  }
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return pcm;
}

void Session::OnPayload(std::vector<Chunk>& out) {
  std::string text = in_.substr(0, synth_.textLength);
  in_.erase(0, synth_.textLength + synth_.uploadSize);
  // Set before any Reply, since a fault may move state_ to kSilent and that must not be
  // overwritten. The upload bytes were dropped above without being looked at.
  state_ = State::kLine;
  const std::string& base = synth_.base;
  if (base == "FTPFILE") {
    Reply("PAYLOAD", "+OK 0 0.000\r\n", "", out);
    return;
  }
  double seconds = 0;
  std::string audio = Speak(text, synth_, &seconds);
  if (base == "SFILE" || base == "RFILE") {
    WriteServerFile(shared_.config, synth_.path, audio);
    Reply("PAYLOAD", "+OK 0 " + Seconds(seconds) + "\r\n", "", out);
    return;
  }
  if (base == "OPEN") {
    // A second OPEN replaces the first channel. The audio stays in this session; the shared table
    // holds its size and how much was sent, not the bytes.
    EndChannel();
    stream_ = std::move(audio);
    streamPos_ = 0;
    streamSeconds_ = seconds;
    {
      std::lock_guard<std::mutex> guard(shared_.lock);
      channel_ = shared_.nextChannel++;
      shared_.channels[channel_] =
          Shared::Channel{static_cast<int>(synth_.fields[0]), static_cast<int>(synth_.fields[1]),
                          stream_.size(), 0};
    }
    Reply("PAYLOAD", "+OK 0 " + Seconds(seconds) + "\r\n", "", out);
    return;
  }
  // SBUFFER and BUFFER: the speech, then the side data the flags ask for.
  std::size_t audioMs =
      audio.size() / 2 * 1000 / static_cast<std::size_t>(SampleRate(shared_.config));
  // A value of 48 is 16 + 32 and asks for highlight and lip-sync data, which follow the audio in
  // table order. An error or raw reply at one step does not stop the next; only kEnded does.
  long long flags = synth_.fields[10];
  if (Reply("PAYLOAD", "+OK " + std::to_string(audio.size()) + " " + Seconds(seconds) + "\r\n",
            audio, out) == Outcome::kEnded)
    return;
  struct SideReply {
    int bit;
    const char* step;
    const char* prefix;
    std::string data;
  };
  const SideReply sides[] = {
      {16, "HIGHLIGHT", "+HIGHLIGHT_OK ", HighlightData(text)},
      {32, "LIPSYNC", "+LIPSYNC_OK ", LipsyncData(text, audioMs)},
      {64, "BOOKMARK", "+BOOKMARK_OK ", BookmarkData(audioMs)},
  };
  for (const SideReply& side : sides) {
    if ((flags & side.bit) == 0) continue;
    std::string line =
        side.prefix + std::to_string(side.data.size()) + " " + Seconds(seconds) + "\r\n";
    if (Reply(side.step, line, side.data, out) == Outcome::kEnded) return;
  }
}

void Session::OnRead(const std::vector<std::string>& tokens, std::vector<Chunk>& out) {
  long long want = 0;
  if (channel_ < 0) {
    Reply("READ", ErrLine(kErrNoChannel), "", out);
    return;
  }
  if (tokens.size() != 2 || !ParseInt(tokens[1], &want) || want <= 0) {
    Reply("READ", ErrLine(kErrProtocol), "", out);
    return;
  }
  // With 1000 bytes left, a request for 4000 gets 1000 and the next one "+OK 0".
  std::size_t n =
      std::min<std::size_t>(static_cast<std::size_t>(want), stream_.size() - streamPos_);
  // A replaced reply (raw bytes or an error) does not consume audio.
  if (Reply("READ", "+OK " + std::to_string(n) + "\r\n", stream_.substr(streamPos_, n), out) ==
      Outcome::kSent) {
    streamPos_ += n;
    std::lock_guard<std::mutex> guard(shared_.lock);
    auto it = shared_.channels.find(channel_);
    if (it != shared_.channels.end()) it->second.sent = streamPos_;
  }
}

void Session::OnClose(std::vector<Chunk>& out) {
  if (channel_ < 0) {
    Reply("CLOSE", ErrLine(kErrNoChannel), "", out);
    return;
  }
  // The channel ends whatever Reply did, even when a fault replaced the answer.
  Reply("CLOSE", "+OK 0 " + Seconds(streamSeconds_) + "\r\n", "", out);
  EndChannel();
  stream_.clear();
}

void Session::OnControl(const std::string& keyword, const std::vector<std::string>& tokens,
                        std::vector<Chunk>& out) {
  // Each branch gathers what it needs under the lock and unlocks before Reply, which would
  // otherwise lock the same mutex twice.
  std::unique_lock<std::mutex> guard(shared_.lock);
  if (keyword == "START" || keyword == "RESTART" || keyword == "STOP" || keyword == "EXIT") {
    // The change holds for all sessions and stands even if a fault replaces the reply. INIT and
    // synthesis lines are refused until START or RESTART, while open channels can still be read.
    shared_.status = keyword == "STOP"   ? Status::kStopped
                     : keyword == "EXIT" ? Status::kExited
                                         : Status::kRunning;
    guard.unlock();
    Reply(keyword, "+OK 0\r\n", "", out);
  } else if (keyword == "STAT") {
    int status = static_cast<int>(shared_.status);
    guard.unlock();
    Reply(keyword, "+OK " + std::to_string(status) + "\r\n", "", out);
  } else if (keyword == "USAGE") {
    long long language = 0;
    if (tokens.size() > 1) ParseInt(tokens[1], &language);
    std::string maxopen = shared_.config.initFields.size() > 1 ? shared_.config.initFields[1] : "0";
    std::string text = "0 lang=" + std::to_string(language) +
                       " open=" + std::to_string(shared_.channels.size()) + " maxopen=" + maxopen;
    guard.unlock();
    Reply(keyword, "+OK " + text + "\r\n", "", out);
  } else if (keyword == "CHANNEL") {
    std::string text = "open=" + std::to_string(shared_.channels.size()) + "\n";
    for (const auto& [number, ch] : shared_.channels)
      text += "ch=" + std::to_string(number) + " lang=" + std::to_string(ch.language) +
              " speaker=" + std::to_string(ch.speaker) + " bytes=" + std::to_string(ch.sent) + "/" +
              std::to_string(ch.total) + "\n";
    std::size_t count = shared_.channels.size();
    guard.unlock();
    Reply(keyword, "+OK " + std::to_string(text.size()) + " " + std::to_string(count) + "\r\n",
          text, out);
  } else if (keyword == "QUIT") {
    guard.unlock();
    Reply(keyword, "+OK 0\r\n", "", out);
  } else {
    guard.unlock();
    Reply(keyword, ErrLine(kErrProtocol), "", out);
  }
}

}  // namespace ttssim
