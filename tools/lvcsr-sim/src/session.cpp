// One client connection: read a request frame, answer it as the script says, repeat.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <map>
#include <set>

#include "lvcsrsim/frame.h"
#include "payload_reply.h"
#include "server_state.h"
#include "tlswrap.h"
#include "transport.h"

namespace lvcsrsim {

namespace {

// Control words that controlReply tallies as result fetches on the open channel; the tally does
// not affect the reply.
const std::set<std::string> kResultWords = {"SEND_RESULT", "STR_RESULT",  "WORD_RESULT",
                                            "SENT_RESULT", "ADDR_RESULT", "KWD_RESULT",
                                            "SMI_RESULT"};

// Payload sizes of the settings the server checks (text settings carry their own length).
const std::map<std::string, size_t> kSettingSizes = {
    {"SET_LEXICON", 32}, {"SET_EPD_TIMEOUT", 16}, {"SET_EPD_MARGIN", 16}, {"SET_READTIMEOUT", 8}};

// Little-endian read of up to eight bytes; bytes past the end of the string count as zero. The
// cast through unsigned char stops a byte such as 0xFF from sign-extending over the higher bits.
// Bytes 05 01 give 0x0105, that is 261.
int64_t readLE(const std::string& bytes, size_t at) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8 && at + i < bytes.size(); ++i) {
    v |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return static_cast<int64_t>(v);
}

// A length-prefixed text whose length matches the bytes that follow (zero padding removed).
bool lengthPrefixedText(const std::string& payload, size_t trailer, std::string* text) {
  if (payload.size() < 8 + trailer) {
    return false;
  }
  const int64_t len = readLE(payload, 0);
  // A negative length is refused before the cast to size_t would make it huge. With a 5-byte text
  // and an 8-byte trailer the payload must be exactly 21 bytes.
  if (len < 0 || static_cast<size_t>(len) != payload.size() - 8 - trailer) {
    return false;
  }
  *text = payload.substr(8, static_cast<size_t>(len));
  // For a text of nothing but zeros find_last_not_of returns npos, and npos + 1 wraps to 0, so the
  // whole string is erased.
  text->erase(text->find_last_not_of('\0') + 1);
  return true;
}

// Keeps what one connection remembers between requests: occurrence counts, the open channel, its
// chunk count and the utterance that replies draw on. run reads and parses, answer picks a
// scripted fault or normalReply, and false from answer ends the loop. The descriptor stays with
// serveConnection.
class Session {
 public:
  Session(ServerState& state, Transport& io, int connection)
      : state_(state), io_(io), connection_(connection) {}

  void run() {
    // The idle limit governs the wait for a request's head, the I/O limit the wait for its body.
    // Both restart when bytes arrive, so they bound silence, not the total time of a frame.
    const int idleMs = state_.options().idleTimeoutMs;
    const int ioMs = state_.options().ioTimeoutMs;
    for (;;) {
      std::string head(kHeadSize, '\0');
      if (io_.readExact(head.data(), head.size(), state_.stopping(), idleMs) !=
          Transport::Status::Ok) {
        return;
      }
      std::optional<int64_t> leng = parseHeadLength(head);
      if (!leng) {
        state_.log("connection " + std::to_string(connection_) + ": not a frame head, closing");
        return;
      }
      std::string body(static_cast<size_t>(*leng), '\0');
      if (io_.readExact(body.data(), body.size(), state_.stopping(), ioMs) !=
          Transport::Status::Ok) {
        return;
      }
      std::optional<Request> request = parseRequest(head, body);
      if (!request) {
        state_.log("connection " + std::to_string(connection_) + ": malformed request, closing");
        return;
      }
      if (!answer(*request)) {
        return;
      }
    }
  }

 private:
  // False when the connection is to end.
  bool answer(const Request& r) {
    state_.record(r);
    const Script script = state_.script();
    const std::string key = requestKey(r);
    const int seen = ++occurrences_[key];
    Fault fault = Fault::None;
    if (auto it = script.faults.find(key); it != script.faults.end()) {
      auto from = script.faultFrom.find(key);
      // Without a faultFrom entry the fault applies from the first request on; with 3, the first
      // two requests with this key are answered normally and the third and later ones get the
      // fault. The count is this connection's own.
      if (from == script.faultFrom.end() || seen >= from->second) {
        fault = it->second;
      }
    }
    state_.log("connection " + std::to_string(connection_) + ": " + describe(r) +
               (fault != Fault::None ? std::string(" -> fault ") + faultName(fault) : ""));
    if (fault != Fault::None) {
      return injectFault(r, fault);
    }
    return io_.writeAll(normalReply(r, script));
  }

  static std::string describe(const Request& r) {
    std::string text = std::string(1, r.type) + " " + (r.name.empty() ? "(no keyword)" : r.name);
    if (r.type == 'D') {
      text += " (" + std::to_string(r.payload.size()) + " payload bytes)";
    }
    return text;
  }

  // Apart from the last fallback of Truncated, a fault bypasses normalReply, so a faulted OPEN
  // opens no channel and a faulted speech chunk is neither stored nor counted. True keeps the
  // connection: Silent sends nothing yet goes on reading.
  bool injectFault(const Request& r, Fault fault) {
    const std::optional<PayloadReply> payload =
        payloadReplyFor(r, utterance_, state_.script(), state_);
    switch (fault) {
      case Fault::None:
        break;
      case Fault::Silent:
        return true;
      case Fault::HangUp:
        io_.hangUp();
        return false;
      case Fault::Nack:
        return io_.writeAll(ackReply(r.chid, r.subType != 0 ? r.subType : 'C', false));
      case Fault::Error:
        return io_.writeAll(errorReply(r.chid));
      case Fault::Empty:
        return io_.writeAll(frameReply(r.chid, 'D', ""));
      case Fault::Garbage:
        return io_.writeAll(frameReply(r.chid, 'D', " ? GARBAGE-REPLY-FROM-THE-SIMULATOR"));
      case Fault::Malformed:
        if (payload) {
          return io_.writeAll(renderPayloadReply(r, {payload->keyword, malformedPayload(r)}));
        }
        return io_.writeAll(frameReply(r.chid, 'D', " ? GARBAGE-REPLY-FROM-THE-SIMULATOR"));
      case Fault::Truncated:
        // A payload is halved before rendering, and the connection goes on. Other replies are cut
        // after rendering: the head goes out whole with half the body, 5 bytes of 10, and the
        // hang-up means the rest never comes.
        if (payload) {
          const std::string half = payload->payload.substr(0, payload->payload.size() / 2);
          return io_.writeAll(renderPayloadReply(r, {payload->keyword, half}));
        } else {
          // Building the full reply has the request's usual effects, such as opening a channel or
          // storing audio.
          const std::string full = normalReply(r, state_.script());
          io_.writeAll(full.substr(0, kHeadSize + (full.size() - kHeadSize) / 2));
          io_.hangUp();
          return false;
        }
    }
    return true;
  }

  // Order matters: control requests leave first, then names with their own handler, then
  // lexiconRequest and payloadReplyFor, which pass a request on by returning no value. A
  // kSettingSizes name is judged by size only after both passed. A data request that nothing
  // claims is refused.
  std::string normalReply(const Request& r, const Script& script) {
    if (r.type == 'C') {
      return controlReply(r);
    }
    if (r.name == "MSG_SPEECH_DATA") {
      return speechReply(r);
    }
    if (r.name == "SET_AUTHENTICATION") {
      std::string text;
      // The length must match before the code is compared; an empty authCode in the script accepts
      // whatever well-formed text arrives.
      const bool ok = lengthPrefixedText(r.payload, 0, &text) &&
                      (script.authCode.empty() || text == script.authCode);
      // The code itself is never logged.
      state_.log("connection " + std::to_string(connection_) + ": authentication " +
                 (ok ? "accepted" : "refused"));
      return ackReply(r.chid, r.subType, ok);
    }
    if (std::optional<bool> ack = lexiconRequest(r, state_)) {
      return ackReply(r.chid, r.subType, *ack);
    }
    if (std::optional<PayloadReply> payload = payloadReplyFor(r, utterance_, script, state_)) {
      return renderPayloadReply(r, *payload);
    }
    if (auto it = kSettingSizes.find(r.name); it != kSettingSizes.end()) {
      return ackReply(r.chid, r.subType, r.payload.size() == it->second);
    }
    std::string text;
    if (r.name == "SET_TRANSCTION") {
      return ackReply(r.chid, r.subType, lengthPrefixedText(r.payload, 0, &text));
    }
    if (r.name == "SET_PHONICS") {
      // Eight more bytes follow the text here; they count in the size check but are not examined.
      return ackReply(r.chid, r.subType, lengthPrefixedText(r.payload, 8, &text));
    }
    return ackReply(r.chid, r.subType, false);
  }

  std::string controlReply(const Request& r) {
    if (r.name == "OPEN") {
      // openChannel is handed utterance_, which speech and result replies read afterwards. The
      // chunk count restarts so that epdAfterChunk is measured from this OPEN.
      channel_ = state_.openChannel(connection_, &utterance_);
      chunks_ = 0;
      haveChannel_ = true;
      return wordReply(r.chid, "OPEN_OK");
    }
    if (r.name == "CLOSE") {
      if (haveChannel_) {
        state_.updateChannel(channel_, [](ChannelRecord& c) { c.closed = true; });
      }
      haveChannel_ = false;
      return wordReply(r.chid, "CLOSE_OK");
    }
    if (kResultWords.count(r.name) > 0 && haveChannel_) {
      state_.updateChannel(channel_, [](ChannelRecord& c) { ++c.resultFetches; });
    }
    if (std::optional<PayloadReply> payload =
            payloadReplyFor(r, utterance_, state_.script(), state_)) {
      return renderPayloadReply(r, *payload);
    }
    return wordReply(r.chid, "UNKNOWN_COMMAND");
  }

  // The first payload byte is a flag, '0' or '1', and the rest is audio. '1' sets the channel's
  // end flag, which then stays set, but it does not pick the reply word: that depends on the chunk
  // count.
  std::string speechReply(const Request& r) {
    if (r.payload.empty() || (r.payload[0] != '0' && r.payload[0] != '1')) {
      return wordReply(r.chid, "EPD_ERROR");
    }
    ++chunks_;
    if (haveChannel_) {
      const bool end = r.payload[0] == '1';
      const std::string audio = r.payload.substr(1);
      state_.updateChannel(channel_, [&](ChannelRecord& c) {
        c.audio += audio;
        ++c.chunks;
        c.endFlagSeen = c.endFlagSeen || end;
      });
    }
    // With epdAfterChunk at 3, chunks 1 and 2 get speechWord, chunk 3 and later ones epdWord; 0
    // turns this off.
    const bool endOfSpeech = utterance_.epdAfterChunk > 0 && chunks_ >= utterance_.epdAfterChunk;
    return wordReply(r.chid, endOfSpeech ? utterance_.epdWord : utterance_.speechWord);
  }

  ServerState& state_;
  Transport& io_;
  const int connection_;
  std::map<std::string, int> occurrences_;
  size_t channel_ = 0;
  bool haveChannel_ = false;
  int chunks_ = 0;
  Utterance utterance_;
};

}  // namespace

// Takes over fd and closes it on both ways out. Needs a thread of its own, since the changed
// signal mask is not restored. A null tlsContext means plain TCP.
void serveConnection(ServerState& state, int fd, LVCSR_SOCK_HEAD* tlsContext) {
  // Writes to a client that has gone raise SIGPIPE in this thread only; keep it blocked here so
  // that it is never delivered (it is discarded with the thread).
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

  const int connection = state.nextConnection();
  LVCSR_SOCK_HEAD head{};
  LVCSR_SOCK_HEAD* tls = nullptr;
  if (tlsContext != nullptr) {
    head.pContext = tlsContext->pContext;
    if (ServerSockSetting(&head, fd) != SSL_SUCCESS) {
      state.handshakeFailed();
      state.log("connection " + std::to_string(connection) + ": TLS handshake failed");
      head.pContext = nullptr;
      close(fd);
      return;
    }
    tls = &head;
  }
  state.log("connection " + std::to_string(connection) + ": accepted" + (tls ? " (TLS)" : ""));
  {
    Transport io(fd, tls);
    Session(state, io, connection).run();
  }
  if (tls != nullptr) {
    // The session and transport ended with the block above; the TLS state is reset while the
    // descriptor is still open, and only then is it closed.
    SSLReset(&head);
    head.pContext = nullptr;  // the context is the server's
  }
  close(fd);
  state.log("connection " + std::to_string(connection) + ": closed");
}

}  // namespace lvcsrsim
