// One PocketSphinx decoder and what it needs: the settings taken from the configuration's STT
// element, the check that every file they name can be read, the 8 -> 16 kHz resampling and the
// decoding of one whole utterance.
//
// The model is Debian's pocketsphinx-en-us (16 kHz, wide band). Telephone audio is resampled to
// 16 kHz and the decoder starts from an initial cepstral mean measured on telephone-band speech
// (kTelephoneCmnInit; bench/recognition/derive_cmninit.sh makes it): with the model's own
// wide-band mean the first utterances of a fresh decoder are lost entirely.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "vekconf/vekconf.h"

struct ps_decoder_s;

namespace vek {

// Debian's pocketsphinx-en-us.
inline constexpr const char* kSphinxDefaultModel = "/usr/share/pocketsphinx/model/en-us/en-us";
inline constexpr const char* kSphinxDefaultDict =
    "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict";
inline constexpr const char* kSphinxDefaultLm = "/usr/share/pocketsphinx/model/en-us/en-us.lm.bin";

// The initial cepstral mean (13 values) of telephone-band speech for the en-us model.
extern const char* const kTelephoneCmnInit;

struct SphinxSettings {
  std::string model = kSphinxDefaultModel;
  std::string dict = kSphinxDefaultDict;
  std::string lm = kSphinxDefaultLm;
  std::string grammar;                      // JSGF; when set it replaces the language model
  std::string cmnInit = kTelephoneCmnInit;  // empty: the model's own
  int decoders = 0;                         // 0: SphinxDefaultDecoders(grammar mode or not)
  // Rejection in grammar mode: a loop of common words beside the grammar, weighted so (the
  // grammar's phrases weigh 1); a hypothesis through the loop is rejected.
  bool reject = true;
  double garbageWeight = 1e-4;
};

// Decoders in the pool when the configuration gives none: measured memory per decoder is about
// 91 MiB with the whole-vocabulary model and 6-27 MiB with a grammar.
int SphinxDefaultDecoders(bool grammar);

// The settings from the STT element: empty attributes keep the defaults above.
SphinxSettings SphinxSettingsFrom(const STTConfig& conf);

// "" when every file the settings name can be read; otherwise a message naming the first that
// cannot ("STT model: /x/mdef: No such file or directory").
std::string CheckSphinxFiles(const SphinxSettings& settings);

// 16-bit 8 kHz samples to 16 kHz with libsoxr. Empty when the input is empty.
std::vector<int16_t> Resample8kTo16k(std::span<const int16_t> pcm8k);
// The general form, for the benches and tools (the telephone band: 16000 -> 8000 -> 16000).
std::vector<int16_t> ResamplePcm(std::span<const int16_t> in, double inRate, double outRate);

// The samples as the decoder is given them: the digital silence at either end (10 ms frames
// under an RMS of 16) cut off but for 20 ms. The gateway pads speech with exact zeros, whose
// log spectrum the model has never seen, and the whole utterance's cepstral mean takes them in:
// such padding pulled "ten of clubs" into garbage words. (Dithering them instead made the
// results worse.) Nothing when there is no sound at all.
std::vector<int16_t> SphinxAudio(std::span<const int16_t> pcm);

struct SphinxHypothesis {
  std::string text;          // words joined by single spaces, fillers left out; empty: nothing
  bool rejected = false;     // the words are too unlikely to be what was said
  double scorePerFrame = 0;  // the hypothesis' acoustic score, ln units per frame
  int frames = 0;
};

// One decoder: loaded once (a few hundred ms, tens of MiB), then used for one utterance at a
// time by one task.
class SphinxDecoder {
 public:
  // Loads the model; null with *error set when PocketSphinx refuses the settings.
  static std::unique_ptr<SphinxDecoder> Load(const SphinxSettings& settings, std::string* error);
  ~SphinxDecoder();
  SphinxDecoder(const SphinxDecoder&) = delete;
  SphinxDecoder& operator=(const SphinxDecoder&) = delete;

  // Decodes one whole utterance of 16 kHz samples. `search` names a search loaded with
  // AddGrammar ("" : the configured one).
  SphinxHypothesis Decode(std::span<const int16_t> pcm16k, const std::string& search = "");

  // Loads a JSGF grammar as a named search; false with *error set when it does not load.
  bool AddGrammar(const std::string& name, const std::string& path, std::string* error);

  // The model front end's cepstra of 16 kHz samples, one vector a frame (for deriving an
  // initial cepstral mean).
  std::vector<std::vector<float>> Cepstra(std::span<const int16_t> pcm16k);

  bool grammarMode() const { return grammarMode_; }

 private:
  SphinxDecoder() = default;
  bool Run(std::span<const int16_t> pcm16k, const char* search, std::string* hyp,
           double* scorePerFrame, int* frames);

  ps_decoder_s* ps_ = nullptr;
  std::string main_;     // the configured search
  std::string current_;  // the search the decoder is set to
  bool grammarMode_ = false;
  bool GuardGrammar(const std::string& path, double weight, std::string* error);
  std::set<std::string, std::less<>> vocabulary_;  // the grammar's own words
  SphinxSettings settings_;
};

}  // namespace vek
