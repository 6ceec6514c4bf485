#include "stt_sphinx/sphinx_decoder.h"

#include <fmt/format.h>
#include <pocketsphinx.h>
#include <soxr.h>
#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/err.h>
#include <sphinxbase/fe.h>
#include <sphinxbase/feat.h>
#include <sphinxbase/fsg_model.h>
#include <sphinxbase/jsgf.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

namespace vek {

// Made by bench/recognition/derive_cmninit.sh (see the README there): the mean of the first 13
// cepstra over the speech frames (the louder half by c0) of telephone-band (16 kHz -> 8 kHz ->
// 16 kHz) recordings of Debian's pocketsphinx-testdata that are not the grammar-mode test
// phrases, computed with the model's own front end. The model's own mean is that of wide-band
// speech (c1 -5.3 here against 33.2).
const char* const kTelephoneCmnInit =
    "56.48,33.16,-36.74,48.74,-25.62,-1.21,8.83,-32.59,21.16,-11.42,0.12,6.72,-14.50";

int SphinxDefaultDecoders(bool grammar) { return grammar ? 8 : 2; }

SphinxSettings SphinxSettingsFrom(const STTConfig& conf) {
  SphinxSettings s;
  if (!conf.Model.empty()) s.model = conf.Model;
  if (!conf.Dict.empty()) s.dict = conf.Dict;
  if (!conf.Lm.empty()) s.lm = conf.Lm;
  s.grammar = conf.Grammar;
  s.decoders = conf.Decoders;
  return s;
}

namespace {

std::string Unreadable(const std::string& what, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (in.good() && in.peek() != std::ifstream::traits_type::eof()) return "";
  const int e = errno;
  if (in.good() || e == 0) return fmt::format("STT {}: {}: empty or not a file", what, path);
  return fmt::format("STT {}: {}: {}", what, path, std::strerror(e));
}

// PocketSphinx logs to standard error unless told otherwise; the service's own log says what
// matters, so the library is quiet for the whole process.
void QuietLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { err_set_logfp(nullptr); });
}

// Common short English words: together they can stand for almost any stretch of speech, so
// speech that is not one of the grammar's phrases is matched by them instead of being forced into
// grammar words. The grammar's own words are left out of the loop.
constexpr const char* kGarbageWords[] = {
    "a",      "the",   "and",   "to",    "of",    "i",     "it",     "is",     "you",   "that",
    "he",     "was",   "for",   "on",    "are",   "with",  "as",     "his",    "they",  "be",
    "at",     "have",  "this",  "from",  "or",    "had",   "by",     "but",    "what",  "some",
    "we",     "can",   "out",   "were",  "all",   "there", "when",   "up",     "use",   "your",
    "how",    "said",  "an",    "each",  "she",   "which", "do",     "their",  "time",  "if",
    "will",   "way",   "about", "many",  "then",  "them",  "would",  "like",   "so",    "these",
    "her",    "long",  "make",  "thing", "see",   "him",   "has",    "look",   "more",  "day",
    "could",  "come",  "did",   "sound", "no",    "most",  "people", "my",     "over",  "know",
    "water",  "than",  "call",  "who",   "may",   "down",  "side",   "been",   "now",   "find",
    "oh",     "uh",    "um",    "yeah",  "well",  "right", "just",   "think",  "mean",  "much",
    "might",  "even",  "made",  "man",   "young", "power", "cold",   "rather", "money", "where",
    "please", "thank", "hello", "sorry", "why",   "very",  "good",   "sure",   "okay"};

}  // namespace

// The configured grammar with a garbage alternative beside it: from a new start state, either
// the grammar's own network or a loop of garbage words (entered with probability `weight`, the
// grammar with 1), both ending in a new final state. A hypothesis with a word outside the
// grammar's vocabulary went through the loop. (Written as JSGF, the same alternative loses its
// weight and its loop runs back into the grammar: sphinxbase merges a rule's entry state with
// the state it is referenced from.)
bool SphinxDecoder::GuardGrammar(const std::string& path, double weight, std::string* error) {
  logmath_t* lmath = ps_get_logmath(ps_);
  const float lw = cmd_ln_float32_r(ps_get_config(ps_), "-lw");
  fsg_model_t* user = jsgf_read_file(path.c_str(), lmath, lw);
  if (user == nullptr) {
    *error = "STT grammar: " + path + ": not a JSGF grammar PocketSphinx can use";
    return false;
  }
  const int n = fsg_model_n_state(user);
  const int start = n, final = n + 1, loopIn = n + 2, loopOut = n + 3;
  fsg_model_t* fsg = fsg_model_init("_guarded", lmath, lw, n + 4);
  fsg->start_state = start;
  fsg->final_state = final;
  vocabulary_.clear();
  for (int from = 0; from < n; ++from) {
    for (fsg_arciter_t* it = fsg_model_arcs(user, from); it != nullptr; it = fsg_arciter_next(it)) {
      fsg_link_t* link = fsg_arciter_get(it);
      const int wid = fsg_link_wid(link);
      if (wid < 0) {
        fsg_model_null_trans_add(fsg, from, fsg_link_to_state(link), fsg_link_logs2prob(link));
      } else {
        const char* word = fsg_model_word_str(user, wid);
        vocabulary_.insert(word);
        fsg_model_trans_add(fsg, from, fsg_link_to_state(link), fsg_link_logs2prob(link),
                            fsg_model_word_add(fsg, word));
      }
    }
  }
  fsg_model_null_trans_add(fsg, start, fsg_model_start_state(user), 0);
  fsg_model_null_trans_add(fsg, fsg_model_final_state(user), final, 0);
  fsg_model_free(user);

  const int32 enter = static_cast<int32>(logmath_log(lmath, weight) * lw);
  fsg_model_null_trans_add(fsg, start, loopIn, enter);
  for (const char* w : kGarbageWords) {
    if (vocabulary_.count(w) != 0) continue;
    char* phones = ps_lookup_word(ps_, w);  // a copy of the pronunciation, or none
    if (phones == nullptr) continue;
    ckd_free(phones);
    fsg_model_trans_add(fsg, loopIn, loopOut, 0, fsg_model_word_add(fsg, w));
  }
  fsg_model_null_trans_add(fsg, loopOut, loopIn, 0);
  fsg_model_null_trans_add(fsg, loopOut, final, 0);
  const bool ok = ps_set_fsg(ps_, "_guarded", fsg) >= 0;
  fsg_model_free(fsg);
  if (!ok) {
    *error = "STT grammar: " + path + ": the garbage alternative could not be added";
    return false;
  }
  main_ = "_guarded";
  return true;
}

std::string CheckSphinxFiles(const SphinxSettings& s) {
  // The files of the acoustic model that every PocketSphinx model has.
  for (const char* part : {"mdef", "means", "variances", "transition_matrices"}) {
    if (auto e = Unreadable("model", s.model + "/" + part); !e.empty()) return e;
  }
  if (auto e = Unreadable("dict", s.dict); !e.empty()) return e;
  if (s.grammar.empty()) {
    if (auto e = Unreadable("lm", s.lm); !e.empty()) return e;
  } else {
    if (auto e = Unreadable("grammar", s.grammar); !e.empty()) return e;
  }
  return "";
}

std::vector<int16_t> ResamplePcm(std::span<const int16_t> in, double inRate, double outRate) {
  if (in.empty()) return {};
  std::vector<int16_t> out(static_cast<size_t>(in.size() * outRate / inRate) + 16);
  size_t done = 0;
  soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_error_t err = soxr_oneshot(inRate, outRate, 1, in.data(), in.size(), nullptr, out.data(),
                                  out.size(), &done, &io, &quality, nullptr);
  if (err != nullptr) return {};
  out.resize(done);
  return out;
}

std::vector<int16_t> Resample8kTo16k(std::span<const int16_t> pcm8k) {
  return ResamplePcm(pcm8k, 8000, 16000);
}

std::unique_ptr<SphinxDecoder> SphinxDecoder::Load(const SphinxSettings& s, std::string* error) {
  QuietLibrary();
  if (std::string e = CheckSphinxFiles(s); !e.empty()) {
    *error = e;
    return nullptr;
  }
  const bool grammar = !s.grammar.empty();
  cmd_ln_t* config =
      cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", s.model.c_str(), "-dict", s.dict.c_str(),
                  grammar ? "-jsgf" : "-lm", grammar ? s.grammar.c_str() : s.lm.c_str(), nullptr);
  if (config == nullptr) {
    *error = "PocketSphinx refused the settings";
    return nullptr;
  }
  ps_decoder_t* ps = ps_init(config);
  cmd_ln_free_r(config);
  if (ps == nullptr) {
    // A JSGF file PocketSphinx cannot use is the usual cause; otherwise the model itself.
    *error = grammar ? fmt::format(
                           "STT grammar: {}: PocketSphinx could not load it with the "
                           "model {} (not JSGF, or a word missing from {})",
                           s.grammar, s.model, s.dict)
                     : fmt::format("STT model: {}: PocketSphinx could not load it with {} and {}",
                                   s.model, s.dict, s.lm);
    return nullptr;
  }
  std::unique_ptr<SphinxDecoder> d(new SphinxDecoder);
  d->ps_ = ps;
  // The initial cepstral mean. Given as -cmninit it would lose to the model's feat.params, which
  // PocketSphinx reads while making the decoder, so it is set on the decoder once made; from there
  // the mean follows the speech the decoder hears.
  if (!s.cmnInit.empty()) {
    std::vector<mfcc_t> mean;
    for (size_t at = 0; at <= s.cmnInit.size();) {
      size_t comma = s.cmnInit.find(',', at);
      if (comma == std::string::npos) comma = s.cmnInit.size();
      mean.push_back(static_cast<mfcc_t>(std::strtod(s.cmnInit.c_str() + at, nullptr)));
      at = comma + 1;
    }
    feat_t* feat = ps_get_feat(ps);
    if (feat != nullptr && feat->cmn_struct != nullptr &&
        feat->cmn_struct->veclen == static_cast<int32>(mean.size())) {
      cmn_live_set(feat->cmn_struct, mean.data());
    }
  }
  d->settings_ = s;
  d->grammarMode_ = grammar;
  // The search made from -lm or -jsgf. (ps_get_search leaks an iterator on every call in this
  // version of PocketSphinx, so the decoder keeps track of its search itself.)
  d->main_ = "_default";
  d->current_ = d->main_;
  if (grammar && s.reject && !d->GuardGrammar(s.grammar, s.garbageWeight, error)) return nullptr;
  return d;
}

SphinxDecoder::~SphinxDecoder() {
  if (ps_ != nullptr) ps_free(ps_);
}

bool SphinxDecoder::AddGrammar(const std::string& name, const std::string& path,
                               std::string* error) {
  if (std::string e = Unreadable("grammar", path); !e.empty()) {
    *error = e;
    return false;
  }
  if (ps_set_jsgf_file(ps_, name.c_str(), path.c_str()) < 0) {
    *error = "STT grammar: " + path + ": not a JSGF grammar PocketSphinx can use";
    return false;
  }
  return true;
}

bool SphinxDecoder::Run(std::span<const int16_t> pcm, const char* search, std::string* hyp,
                        double* scorePerFrame, int* frames) {
  if (current_ != search) {
    if (ps_set_search(ps_, search) < 0) return false;
    current_ = search;
  }
  if (ps_start_utt(ps_) < 0) return false;
  // The whole utterance at once, so that its cepstral mean is taken over all of it before the
  // first frame is scored. (Fed in 20 ms pieces, the mean starts from the initial value and
  // follows the speech slowly: more errors on these short answers.)
  ps_process_raw(ps_, pcm.data(), pcm.size(), FALSE, TRUE);
  ps_end_utt(ps_);
  int32 score = 0;
  const char* h = ps_get_hyp(ps_, &score);
  hyp->clear();
  if (h != nullptr) *hyp = h;
  *frames = ps_get_n_frames(ps_);
  // The path score is relative to the best senone of each frame (PocketSphinx normalises every
  // frame), so its mean per frame says how far the words are from the best the model can do.
  *scorePerFrame = *frames > 0 ? logmath_log_to_ln(ps_get_logmath(ps_), score) / *frames : 0.0;
  return true;
}

std::vector<std::vector<float>> SphinxDecoder::Cepstra(std::span<const int16_t> pcm16k) {
  std::vector<std::vector<float>> out;
  fe_t* fe = ps_get_fe(ps_);
  const int size = fe_get_output_size(fe);
  std::vector<mfcc_t> frame(static_cast<size_t>(size));
  mfcc_t* rows[1] = {frame.data()};
  if (fe_start_utt(fe) < 0) return out;
  const int16* p = pcm16k.data();
  size_t left = pcm16k.size();
  while (left > 0) {
    int32 n = 1;
    if (fe_process_frames(fe, &p, &left, rows, &n, nullptr) < 0) break;
    if (n == 0) break;
    out.emplace_back(frame.begin(), frame.end());
  }
  int32 last = 0;
  fe_end_utt(fe, frame.data(), &last);
  return out;
}

std::vector<int16_t> SphinxAudio(std::span<const int16_t> pcm) {
  // 10 ms frames at 16 kHz; a frame below the floor is digital silence, not a quiet line.
  constexpr size_t kFrame = 160;
  constexpr double kFloor = 16;
  constexpr size_t kKeep = 2;  // frames kept before and after the sound: no syllable is clipped
  auto quiet = [&](size_t f) {
    double e = 0;
    const size_t end = std::min(pcm.size(), (f + 1) * kFrame);
    for (size_t i = f * kFrame; i < end; ++i) e += double(pcm[i]) * pcm[i];
    return end <= f * kFrame || std::sqrt(e / double(end - f * kFrame)) < kFloor;
  };
  const size_t frames = (pcm.size() + kFrame - 1) / kFrame;
  size_t first = 0, last = frames;
  while (first < last && quiet(first)) ++first;
  while (last > first && quiet(last - 1)) --last;
  if (first == last) return {};
  first = first > kKeep ? first - kKeep : 0;
  last = std::min(frames, last + kKeep);
  std::vector<int16_t> out(
      pcm.begin() + static_cast<ptrdiff_t>(first * kFrame),
      pcm.begin() + static_cast<ptrdiff_t>(std::min(pcm.size(), last * kFrame)));
  return out;
}

SphinxHypothesis SphinxDecoder::Decode(std::span<const int16_t> pcm16k, const std::string& search) {
  SphinxHypothesis out;
  std::string hyp;
  const std::string& name = search.empty() ? main_ : search;
  const std::vector<int16_t> audio = SphinxAudio(pcm16k);
  if (audio.empty()) return out;
  if (!Run(audio, name.c_str(), &hyp, &out.scorePerFrame, &out.frames)) return out;
  out.text = hyp;
  if (name == "_guarded") {
    // Garbage words in the hypothesis: the speech was not one of the grammar's phrases.
    size_t at = 0;
    while (at < hyp.size()) {
      size_t end = hyp.find(' ', at);
      if (end == std::string::npos) end = hyp.size();
      if (end > at && vocabulary_.count(hyp.substr(at, end - at)) == 0) out.rejected = true;
      at = end + 1;
    }
  }
  return out;
}

}  // namespace vek
