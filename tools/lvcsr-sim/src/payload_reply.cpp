/*
 * Chooses and builds the binary answer to a request. payloadReplyFor maps the request to an
 * encoder and a keyword, and renderPayloadReply then frames the bytes according to whether that
 * keyword is empty. malformedPayload follows the same layouts but spoils the first count or cuts
 * the record. lexiconRequest works in the other direction: it parses a client's payload, checks
 * its lengths and changes the model list in ServerState, which later model queries then report.
 */
#include "payload_reply.h"

#include <map>
#include <set>

namespace lvcsrsim {

namespace {

const std::set<std::string> kRecognitionWords = {"SEND_RESULT", "STR_RESULT",  "WORD_RESULT",
                                                 "SENT_RESULT", "ADDR_RESULT", "KWD_RESULT",
                                                 "SMI_RESULT"};

constexpr char kInfo[] = "ASR_RESULT_INFO:";
constexpr char kMidInfo[] = "ASR_RESULT_MID_INFO:";
constexpr char kDetInfo[] = "ASR_RESULT_DET_INFO:";
// 2^40 is positive as a 64-bit count, yet its low 32 bits are all zero, so a reader that narrows
// it sees 0.
constexpr int64_t kImpossible = int64_t{1} << 40;
constexpr size_t kLexiconEntrySize = 256;

int64_t readLE(const std::string& bytes, size_t at) {
  uint64_t v = 0;
  // Bytes past the end count as zero, so a short string gives a value instead of a read out of
  // range; callers check sizes first.
  for (size_t i = 0; i < 8 && at + i < bytes.size(); ++i) {
    // Without the step through unsigned char, a byte such as 0x80 could be sign-extended and set
    // all the higher bits.
    v |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return static_cast<int64_t>(v);
}

// A zero-padded fixed field as text.
std::string field(const std::string& bytes, size_t at, size_t len) {
  std::string text = bytes.substr(at, len);
  // Only trailing zeros go; inner ones stay. For an all-zero field the search gives npos, and npos
  // + 1 wraps to 0, so the whole text is erased.
  text.erase(text.find_last_not_of('\0') + 1);
  return text;
}

bool isSetPhonicsResult(const Request& r) { return r.name == "SET_PHONICS" && r.subType == 'O'; }

std::optional<std::string> queryRecord(const Request& r, const Script& script, ServerState& state) {
  const std::string key = requestKey(r);
  if (key == "RESOURCE") {
    return encodeResource(script.resource);
  }
  if (key == "CHANNEL") {
    return encodeChannels(script.usedChannels, script.channelStates);
  }
  if (key == "MODEL" || key == "LEXICON_LIST") {
    // Read from the state and not from the script, so that changes made by lexicon requests show
    // up.
    return encodeModels(state.models());
  }
  if (key == "TIMEOUT") {
    return encodeTimeouts(script.engineTimeout, script.managerTimeout);
  }
  if (key == "SET_STATS") {
    // The payload must be exactly two 64-bit times. Both ends of the range are inclusive, and a
    // range that matches nothing still gets a reply, with a count of 0.
    if (r.payload.size() != 16) {
      return std::nullopt;
    }
    const int64_t from = readLE(r.payload, 0);
    const int64_t to = readLE(r.payload, 8);
    std::vector<StatEntry> within;
    for (const StatEntry& e : script.statistics) {
      if (e.time >= from && e.time <= to) {
        within.push_back(e);
      }
    }
    return encodeStatistics(within);
  }
  return std::nullopt;
}

}  // namespace

std::string requestKey(const Request& r) {
  // A name wins over the subtype. Only a nameless 'D' request is looked up: subtype 'Q' gives
  // "CHANNEL", and an unlisted subtype gives an empty key.
  if (r.type != 'D' || !r.name.empty()) {
    return r.name;
  }
  static const std::map<char, std::string> kQueries = {
      {'R', "RESOURCE"}, {'Q', "CHANNEL"}, {'M', "MODEL"}, {'T', "TIMEOUT"}};
  auto it = kQueries.find(r.subType);
  return it == kQueries.end() ? "" : it->second;
}

std::optional<PayloadReply> payloadReplyFor(const Request& r, const Utterance& u,
                                            const Script& script, ServerState& state) {
  if (kRecognitionWords.count(r.name) > 0) {
    return PayloadReply{kInfo, encodeResult(u.result)};
  }
  if (r.name == "SET_ADD_INFO") {
    return PayloadReply{kInfo, encodeSpeakingRate(script.speakingRate)};
  }
  if (r.name == "NBEST_RESULT") {
    // With no alternatives scripted, the main result stands in as the only one, so the count is 1
    // and not 0.
    const std::vector<RecognitionResult> alternatives =
        u.nbest.empty() ? std::vector<RecognitionResult>{u.result} : u.nbest;
    return PayloadReply{kInfo, encodeNbest(alternatives, u.result.speechStart, u.result.speechEnd)};
  }
  if (r.name == "PHONICS_RESULT" || r.name == "DET_PHONICS_RESULT") {
    return PayloadReply{r.name == "PHONICS_RESULT" ? kInfo : kDetInfo,
                        encodePhonics(u.result, u.phonicsJson)};
  }
  // SET_PHONICS counts as a mid result only with subtype 'O'; with another subtype it gets no
  // payload reply.
  if (r.name == "MID_RESULT" || r.name == "MID_PHONICS_RESULT" || isSetPhonicsResult(r)) {
    return PayloadReply{kMidInfo, encodeMid(u.mid, u.engineDetectionFlag)};
  }
  // The empty keyword is what makes renderPayloadReply frame this as a query reply.
  if (std::optional<std::string> record = queryRecord(r, script, state)) {
    return PayloadReply{"", *record};
  }
  return std::nullopt;
}

std::string renderPayloadReply(const Request& r, const PayloadReply& reply) {
  if (reply.keyword.empty()) {
    return queryReply(r.chid, r.subType != 0 ? r.subType : 'C', reply.payload);
  }
  return resultReplyWith(r.chid, reply.keyword, reply.payload);
}

std::string malformedPayload(const Request& r) {
  const std::string key = requestKey(r);
  PayloadBuilder b;
  if (key == "RESOURCE" || key == "TIMEOUT") {
    // Six bytes end inside the first eight-byte field, so not even that one can be read.
    return b.f64(1.0).bytes().substr(0, 6);  // a record cut short
  }
  if (key == "CHANNEL") {
    return b.i64(kImpossible).i64(0).bytes();
  }
  if (key == "MID_RESULT" || key == "MID_PHONICS_RESULT" || isSetPhonicsResult(r)) {
    // Follows encodeMid: empty text, the four-byte flag, then the word count.
    return b.i64(0).i32(0).i64(kImpossible).bytes();
  }
  if (key == "PHONICS_RESULT" || key == "DET_PHONICS_RESULT") {
    // Follows encodePhonics: empty text, empty JSON, confidence, then the word count.
    return b.i64(0).i64(0).f64(0).i64(kImpossible).bytes();
  }
  if (key == "NBEST_RESULT" || key == "MODEL" || key == "LEXICON_LIST" || key == "SET_STATS") {
    return b.i64(kImpossible).bytes();
  }
  // The recognition result: a word count behind a plausible start.
  return b.i64(0).f64(0).i64(kImpossible).bytes();
}

std::optional<bool> lexiconRequest(const Request& r, ServerState& state) {
  const std::string& p = r.payload;
  if (r.name == "CREATE_COMMON_LEXICON_DATA") {
    // 24 bytes hold the model id, the name length and the entry count. This test must come first,
    // because p.size() - 24 below is unsigned and would wrap.
    if (p.size() < 24) {
      return false;
    }
    const int64_t nameLen = readLE(p, 8);
    if (nameLen < 0 || static_cast<size_t>(nameLen) > p.size() - 24) {
      return false;
    }
    // The name starts at byte 16 and the count follows it directly, unaligned: a name of 3 bytes
    // puts the count at 19 and the first entry at 27.
    const size_t at = 16 + static_cast<size_t>(nameLen);
    const int64_t count = readLE(p, at);
    if (count < 0 || p.size() - at - 8 != static_cast<size_t>(count) * kLexiconEntrySize) {
      return false;
    }
    std::vector<std::pair<std::string, std::string>> entries;
    for (int64_t i = 0; i < count; ++i) {
      const size_t e = at + 8 + static_cast<size_t>(i) * kLexiconEntrySize;
      // Each entry is two fixed halves of 128 bytes, which become the pair.
      entries.emplace_back(field(p, e, 128), field(p, e + 128, 128));
    }
    return state.addToLexicon(readLE(p, 0), field(p, 16, static_cast<size_t>(nameLen)), entries);
  }
  if (r.name == "DELETE_COMMON_LEXICON_DATA") {
    // The order matters: the size test keeps the subtraction from wrapping, and the sign test
    // comes before the cast to size_t.
    if (p.size() < 16 || readLE(p, 8) < 0 || static_cast<size_t>(readLE(p, 8)) != p.size() - 16) {
      return false;
    }
    return state.deleteFromLexicon(readLE(p, 0), field(p, 16, p.size() - 16));
  }
  return std::nullopt;
}

}  // namespace lvcsrsim
