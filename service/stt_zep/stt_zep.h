// The "ZEP" recogniser: one utterance sent to a streaming recognition server through
// libzepstream over a connection of its own, and the recognised text read back.
//
// On the wire (see zepstream.h): the header block naming user kSttZepUser and type
// kSttZepType; the utterance in audio blocks of at most kSttZepBlockBytes, each behind a
// 6-byte head (int32 byte count, int16 sample rate / 160 = 50); the final block (int32 -1,
// int16 50, then 16000 zero bytes: silence); then the reply head (int16 code, int16 size) and
// size bytes of text.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "stt/stt_engine.h"
#include "vekconf/vekconf.h"
#include "vekerror/vekerror.h"

namespace vek {

// The header's USER and FTYPE values.
inline constexpr const char* kSttZepUser = "callbotd";
inline constexpr const char* kSttZepType = "PCM";
// Audio bytes per block: 100 ms of 8 kHz 16-bit audio. The whole utterance is sent; the last
// block may be shorter.
inline constexpr int kSttZepBlockBytes = 1600;
inline constexpr int kSttZepSampleRate = 8000;
// The final block's type: 1 sends 4 x 4000 bytes after its head.
inline constexpr int kSttZepFinalType = 1;
// How long each send and each receive may wait once connected (the reply included).
inline constexpr std::chrono::milliseconds kSttZepIoTimeout{5000};

struct ZepSettings {
  std::string address;  // STT srcIP: a name or a numeric address
  int port = 0;         // STT port
  std::chrono::milliseconds ioTimeout = kSttZepIoTimeout;
};

// Recognises one utterance (16-bit signed little-endian PCM, 8000 Hz, mono). Returns (text,
// VEKERRSTTOK) when the server answers a code of 0 or more with a text. Every failure returns
// ("", VEKERRSTTFail) with the cause attached: bad address or port, name not resolved, no
// connection, a block not sent, no reply head in time or a server that hung up, a size outside
// 0..2048, a result not received whole, a negative code (the server's refusal, its text in the
// cause), and an empty text (the server recognised nothing: the utterance is reported as failed,
// like a Google answer without alternatives). The connection is always closed.
STTEngineResult RecognizeZep(std::span<const uint8_t> utterance, const ZepSettings& settings);

// The engine the capture calls: RecognizeZep at the STT element's srcIP:port.
STTEngine MakeZepEngine(std::chrono::milliseconds ioTimeout = kSttZepIoTimeout);

// Registers MakeZepEngine() under "ZEP". Called once at start-up.
void RegisterZepEngine();

}  // namespace vek
