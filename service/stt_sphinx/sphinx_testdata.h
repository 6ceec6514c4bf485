// The recordings Debian's pocketsphinx-testdata ships, with their transcripts and grammars: the
// speech that the tests, the bench and the demo hear. Header only; not part of the service.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "stt_sphinx/sphinx_decoder.h"

namespace vek::sphinxdata {

inline const std::string kDir = "/usr/share/pocketsphinx/test/data";

struct Recording {
  std::string path;       // 16 kHz, 16-bit mono: a WAV file or headerless PCM (.raw)
  std::string reference;  // what is said
  std::string grammar;    // the JSGF grammar it belongs to
};

inline const std::string kCardsGram = kDir + "/cards/cards.gram";
inline const std::string kGoforwardGram = kDir + "/goforward.gram";

// In-grammar speech: the five card hands and the turtle's command.
inline std::vector<Recording> GrammarRecordings() {
  return {
      {kDir + "/cards/001.wav", "ten of clubs", kCardsGram},
      {kDir + "/cards/002.wav", "four queen of clubs", kCardsGram},
      {kDir + "/cards/003.wav", "seven of clubs", kCardsGram},
      {kDir + "/cards/004.wav", "five five", kCardsGram},
      {kDir + "/cards/005.wav", "eight of spades four of clubs seven of hearts", kCardsGram},
      {kDir + "/goforward.raw", "go forward ten meters", kGoforwardGram},
  };
}

// Read speech for the whole vocabulary: five sentences of a LibriVox novel.
inline std::vector<Recording> NovelRecordings() {
  const std::string d = kDir + "/librivox/sense_and_sensibility_01_austen_64kb-";
  return {
      {d + "0870.wav",
       "and mister john dashwood had then leisure to consider how much there might be prudently "
       "in his power to do for them",
       ""},
      {d + "0880.wav", "he was not an ill disposed young man", ""},
      {d + "0890.wav", "unless to be rather cold hearted and rather selfish is to be ill disposed",
       ""},
      {d + "0920.wav",
       "had he married a more a amiable woman he might have been made still more respectable "
       "than he was",
       ""},
      {d + "0930.wav", "he might even have been made amiable himself", ""},
  };
}

// 16-bit samples of a recording: the data chunk of a WAV file, or the whole of a .raw file.
inline std::vector<int16_t> ReadSamples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t at = 0, size = bytes.size();
  if (size >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0) {
    size_t p = 12;
    size = 0;
    while (p + 8 <= bytes.size()) {
      uint32_t n = 0;
      std::memcpy(&n, bytes.data() + p + 4, 4);
      if (std::memcmp(bytes.data() + p, "data", 4) == 0) {
        at = p + 8;
        size = std::min<size_t>(n, bytes.size() - at);
        break;
      }
      p += 8 + n + (n & 1);
    }
  }
  std::vector<int16_t> samples(size / 2);
  std::memcpy(samples.data(), bytes.data() + at, samples.size() * 2);
  return samples;
}

// A 16 kHz recording as the telephone carries it: 8 kHz.
inline std::vector<int16_t> TelephoneBand(std::span<const int16_t> pcm16k) {
  return ResamplePcm(pcm16k, 16000, 8000);
}

// Samples as the little-endian bytes of an utterance.
inline std::vector<uint8_t> ToBytes(std::span<const int16_t> s) {
  std::vector<uint8_t> b(s.size() * 2);
  for (size_t i = 0; i < s.size(); ++i) {
    b[2 * i] = static_cast<uint8_t>(s[i] & 0xff);
    b[2 * i + 1] = static_cast<uint8_t>((s[i] >> 8) & 0xff);
  }
  return b;
}

}  // namespace vek::sphinxdata
