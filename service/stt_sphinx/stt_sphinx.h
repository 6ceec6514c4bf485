// The "SPHINX" recogniser: PocketSphinx on this machine, no network. Configured on the STT
// element (every attribute optional):
//   <STT name="SPHINX" model="DIR" dict="FILE" lm="FILE" grammar="FILE.gram" decoders="N"/>
// model, dict and lm default to Debian's pocketsphinx-en-us; a JSGF grammar replaces the
// language model (menus, yes/no, digits: far fewer errors, and speech outside the grammar is
// rejected). The decoders are loaded at start-up into a pool of `decoders` (default:
// SphinxDefaultDecoders) and lent to one utterance at a time.
#pragma once

#include <chrono>
#include <memory>

#include "stt/stt_engine.h"
#include "stt_sphinx/sphinx_pool.h"
#include "vekconf/vekconf.h"
#include "vekerror/vekerror.h"

namespace vek {

// How long an utterance waits for a decoder when all are busy before it fails.
inline constexpr std::chrono::milliseconds kSttSphinxWait{10000};

// Recognises one utterance (16-bit signed little-endian PCM, 8000 Hz, mono) with a decoder of
// `pool`: (text, VEKERRSTTOK) for accepted words. ("", VEKERRSTTFail) with the cause when
// nothing was recognised (silence, noise), when the words were rejected (speech outside the
// grammar), or when no decoder came free within `wait`.
STTEngineResult RecognizeSphinx(std::span<const uint8_t> utterance, SphinxPool& pool,
                                std::chrono::milliseconds wait = kSttSphinxWait);

// The engine the capture calls, on `pool`.
STTEngine MakeSphinxEngine(std::shared_ptr<SphinxPool> pool);

// When the configuration names SPHINX: loads the pool from its STT element and registers the
// engine under "SPHINX". A file that is missing or unreadable, or a model that does not load,
// returns VEKERRSTTFailInit with a cause naming it (start-up stops). Other names: nothing.
VekErr StartSphinxEngine(const STTConfig& conf);

}  // namespace vek
