/*
 * Serialises recognition data into flat binary strings: little-endian integers, doubles as their
 * eight raw bytes, strings and lists behind a 64-bit count. The encode functions chain calls on
 * one PayloadBuilder, which appends to out_, so the order of the calls is the wire layout; no
 * field names or tags are written. A reader must therefore take the fields in exactly the same
 * order and widths. resultFromWords supplies input for these encoders from a plain word list.
 */
#include "lvcsrsim/payload.h"

#include <cstring>

namespace lvcsrsim {

namespace {

// Shifting instead of copying memory keeps the byte order independent of the host: v = 0x01020304
// with n = 4 appends 04 03 02 01.
void putLE(std::string& out, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) {
    out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  }
}

void encodeWord(PayloadBuilder& b, const Word& w) {
  b.text(w.token).i64(w.start).i64(w.end).f64(w.score).i64(static_cast<int64_t>(w.phonemes.size()));
  for (const Phoneme& p : w.phonemes) {
    b.text(p.text).i64(p.duration).f64(p.score);
  }
}

void encodeWords(PayloadBuilder& b, const std::vector<Word>& words) {
  b.i64(static_cast<int64_t>(words.size()));
  for (const Word& w : words) {
    encodeWord(b, w);
  }
}

}  // namespace

PayloadBuilder& PayloadBuilder::i64(int64_t v) {
  putLE(out_, static_cast<uint64_t>(v), 8);
  return *this;
}

PayloadBuilder& PayloadBuilder::i32(int32_t v) {
  putLE(out_, static_cast<uint32_t>(v), 4);
  return *this;
}

PayloadBuilder& PayloadBuilder::f64(double v) {
  uint64_t bits;
  // Copying the bytes reads the bit pattern without breaking the aliasing rules.
  memcpy(&bits, &v, sizeof bits);
  putLE(out_, bits, 8);
  return *this;
}

// Unlike text, this writes no length, so the reader must know where the bytes end.
PayloadBuilder& PayloadBuilder::raw(const std::string& bytes) {
  out_ += bytes;
  return *this;
}

PayloadBuilder& PayloadBuilder::text(const std::string& bytes) {
  i64(static_cast<int64_t>(bytes.size()));
  out_ += bytes;
  return *this;
}

std::string encodeResult(const RecognitionResult& r) {
  PayloadBuilder b;
  b.text(r.text).f64(r.confidence);  // text bytes appear only for a positive length
  encodeWords(b, r.words);
  encodeWords(b, r.sentences);
  b.i64(r.speechStart).i64(r.speechEnd).i64(r.addressFlag);
  // The address block is left out entirely unless the flag is exactly 1, so a reader must test the
  // flag before going on. smiFlag works the same way.
  if (r.addressFlag == 1) {
    b.i64(r.address.type);
    // No count goes ahead of these texts.
    for (const std::string& t : r.address.texts) {
      b.text(t);
    }
  }
  b.i64(static_cast<int64_t>(r.keywords.size()));
  for (const Keyword& k : r.keywords) {
    b.text(k.token).text(k.symbol).i64(k.start).i64(k.end).f64(k.score);
  }
  b.i64(r.smiFlag);
  if (r.smiFlag == 1) {
    b.text(r.smi);
  }
  return b.bytes();
}

std::string encodeSpeakingRate(const SpeakingRate& s) {
  PayloadBuilder b;
  b.i64(s.characterSum).i64(s.epsTime).i64(s.noiseTime).i64(s.totalTime).f64(s.charactersPerSecond);
  b.i64(static_cast<int64_t>(s.waveFormSizes.size()));
  for (int64_t size : s.waveFormSizes) {
    b.i64(size);
  }
  b.i64(static_cast<int64_t>(s.intervals.size()));
  for (const auto& [sum, perSecond] : s.intervals) {
    b.i64(sum).f64(perSecond);
  }
  return b.bytes();
}

std::string encodeNbest(const std::vector<RecognitionResult>& alternatives, int64_t speechStart,
                        int64_t speechEnd) {
  PayloadBuilder b;
  b.i64(static_cast<int64_t>(alternatives.size()));
  for (const RecognitionResult& a : alternatives) {
    b.text(a.text).f64(a.confidence);
    encodeWords(b, a.words);
  }
  // The speech bounds come from the arguments and are written once; those inside the alternatives
  // are not used.
  b.i64(speechStart).i64(speechEnd);
  return b.bytes();
}

std::string encodePhonics(const RecognitionResult& result, const std::string& json) {
  PayloadBuilder b;
  b.text(result.text).text(json).f64(result.confidence);
  encodeWords(b, result.words);
  b.i64(result.speechStart).i64(result.speechEnd);
  return b.bytes();
}

std::string encodeMid(const RecognitionResult& result, int32_t engineDetectionFlag) {
  PayloadBuilder b;
  b.text(result.text).i32(engineDetectionFlag);
  encodeWords(b, result.words);
  return b.bytes();
}

// Lays the words end to end in slots of 50: {"a", "b"} gives the text "a b", spans 0-50 and
// 50-100, and speechEnd 100. An empty list gives confidence 0 and speechEnd 0.
RecognitionResult resultFromWords(const std::vector<std::string>& words) {
  RecognitionResult r;
  r.confidence = words.empty() ? 0 : 0.9;
  int64_t at = 0;
  for (const std::string& w : words) {
    if (!r.text.empty()) {
      r.text += ' ';
    }
    r.text += w;
    r.words.push_back(Word{w, at, at + 50, 0.9, {}});
    at += 50;
  }
  r.speechStart = 0;
  r.speechEnd = at;
  return r;
}

}  // namespace lvcsrsim
