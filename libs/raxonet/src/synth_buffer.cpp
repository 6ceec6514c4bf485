// The buffer members: the speech comes back in a buffer the caller releases with RAXONET_FREE.
// "SBUFFER" and "BUFFER" requests share every step; only the keyword differs.
#include "raxonet_internal.h"
#include "synth_request.h"

namespace raxonet {
namespace {

// Fills the parts that the three helpers below have in common. Flags, side data and the vc field
// are left for the caller to set before RunSynthesis. The job keeps the pointers as given, so what
// they point to must outlive the run.
SynthJob BufferJob(const char* func, const SynthServer& server, const char* keyword,
                   const char* text, char** speech, const SynthArgs& args, const char* uploadPath,
                   float* elapsed) {
  // Value initialisation matters: sideCount starts at 0 and vcField at false, and the helpers rely
  // on both.
  SynthJob job{};
  job.func = func;
  job.server = server;
  job.keyword = keyword;
  job.args = args;
  job.text = text;
  job.uploadPath = uploadPath;
  job.sink = Sink::kBuffer;
  job.speech = speech;
  job.elapsed = elapsed;
  return job;
}

// `_T_EX` and `_A_EX`: flags are the mode as given plus 16 / 32 for a highlight / lip-sync
// path; the side data asked for in the flags is read, the line carries the vc field.
int BufferEx(const char* func, const char* keyword, const ServerChoice& choice, const char* text,
             char** speech, const char* highlightPath, const char* lipsyncPath,
             const SynthArgs& args, int vc, const char* uploadPath, float* elapsed) {
  // Filled in by the check that follows, from either an address or a descriptor. The later steps
  // use it, so the check has to come first.
  SynthServer server{};
  if (!CheckServerAndText(choice, text, &server)) return -1;
  // The log number comes from the resolved server, because a call by address has no descriptor to
  // report.
  if (speech == nullptr) return RefuseMember(func, server.logId, kEINVAL, "speech is NULL");
  SynthJob job = BufferJob(func, server, keyword, text, speech, args, uploadPath, elapsed);
  job.vcField = true;
  job.vc = vc;
  // The mode is not masked here, so a caller can also ask for side data through bits 16 and 32
  // directly. Mode 3 with only a highlight path gives 19, and with both paths 51. An empty path
  // counts as none.
  job.flags = args.mode | (NonEmpty(highlightPath) ? 16 : 0) | (NonEmpty(lipsyncPath) ? 32 : 0);
  // Tests the combined flags and not the path, so an entry is added even when only the mode asked
  // for it and the path is null or empty. Highlight goes in before lip-sync when both are wanted.
  if (job.flags & 16) job.sides[job.sideCount++] = {Side::kHighlight, highlightPath};
  if (job.flags & 32) job.sides[job.sideCount++] = {Side::kLipsync, lipsyncPath};
  return RunSynthesis(job);
}

// The highlight path is mandatory here, unlike in BufferEx: null and empty are refused with
// different messages. The vc field stays out of the line.
int BufferH(const char* func, const char* keyword, int descriptor, const char* text, char** speech,
            const char* highlightPath, const SynthArgs& args, const char* uploadPath,
            float* elapsed) {
  SynthServer server{};
  if (!CheckServerAndText(ByDescriptor(descriptor), text, &server)) return -1;
  if (speech == nullptr || highlightPath == nullptr)
    return RefuseMember(func, descriptor, kEINVAL, "speech or highlight is NULL");
  // Reads the first character, so it must stay after the null check above.
  if (*highlightPath == '\0')
    return RefuseMember(func, descriptor, kEINVAL, "highlight length is zero");
  SynthJob job = BufferJob(func, server, keyword, text, speech, args, uploadPath, elapsed);
  // Masking drops bits 16 and 32 of the caller's mode, then 16 is put back: 0x23 becomes 3 and
  // then 19. A lip-sync request in the mode is thereby ignored, which matches the single side
  // entry below.
  job.flags = (args.mode & 15) | 16;
  job.sides[job.sideCount++] = {Side::kHighlight, highlightPath};
  return RunSynthesis(job);
}

// Returns speech only. No side entry is added and no vc field is sent.
int BufferA(const char* func, const char* keyword, int descriptor, const char* text, char** speech,
            const SynthArgs& args, const char* uploadPath, float* elapsed) {
  SynthServer server{};
  if (!CheckServerAndText(ByDescriptor(descriptor), text, &server)) return -1;
  if (speech == nullptr) return RefuseMember(func, descriptor, kEINVAL, "speech is NULL");
  SynthJob job = BufferJob(func, server, keyword, text, speech, args, uploadPath, elapsed);
  // Without the mask a mode such as 0x13 would ask for highlight data that this job has no entry
  // for; it becomes 3.
  job.flags = args.mode & 15;
  return RunSynthesis(job);
}

}  // namespace
}  // namespace raxonet

using namespace raxonet;

// Works without a descriptor: the server, its time-outs and the four options come with the call
// and go into ByAddress. The options stand after vc in this signature but last in ByAddress, and
// as they are all ints a mix-up would still compile.
extern "C" int RAXONET_SBUFFER_T_EX(int language, int speaker, const char* host, const char* port,
                                    int connectTimeout, int readTimeout, const char* text,
                                    char** speech, const char* highlightPath,
                                    const char* lipsyncPath, int format, int pitch, int speed,
                                    int volume, int mode, int extra1, int extra2, int vc,
                                    int option7, int option8, int option9, int option10,
                                    const char* uploadPath, int extra3, float* elapsed) {
  return BufferEx("RAXONET_SBUFFER_T_EX", "SBUFFER",
                  ByAddress(language, speaker, host, port, connectTimeout, readTimeout, option7,
                            option8, option9, option10),
                  text, speech, highlightPath, lipsyncPath,
                  {format, pitch, speed, volume, mode, extra1, extra2, extra3}, vc, uploadPath,
                  elapsed);
}

// Must stay in step with RAXONET_SBUFFER_T_EX; the two differ in the function name and the keyword
// passed on.
extern "C" int RAXONET_BUFFER_T_EX(int language, int speaker, const char* host, const char* port,
                                   int connectTimeout, int readTimeout, const char* text,
                                   char** speech, const char* highlightPath,
                                   const char* lipsyncPath, int format, int pitch, int speed,
                                   int volume, int mode, int extra1, int extra2, int vc,
                                   int option7, int option8, int option9, int option10,
                                   const char* uploadPath, int extra3, float* elapsed) {
  return BufferEx("RAXONET_BUFFER_T_EX", "BUFFER",
                  ByAddress(language, speaker, host, port, connectTimeout, readTimeout, option7,
                            option8, option9, option10),
                  text, speech, highlightPath, lipsyncPath,
                  {format, pitch, speed, volume, mode, extra1, extra2, extra3}, vc, uploadPath,
                  elapsed);
}

// Takes the server settings from an open descriptor, so the address, time-outs and options
// disappear from the signature. Everything after that choice is shared with the address form
// through BufferEx.
extern "C" int RAXONET_SBUFFER_A_EX(int descriptor, const char* text, char** speech,
                                    const char* highlightPath, const char* lipsyncPath, int format,
                                    int pitch, int speed, int volume, int mode, int extra1,
                                    int extra2, int vc, const char* uploadPath, int extra3,
                                    float* elapsed) {
  return BufferEx("RAXONET_SBUFFER_A_EX", "SBUFFER", ByDescriptor(descriptor), text, speech,
                  highlightPath, lipsyncPath,
                  {format, pitch, speed, volume, mode, extra1, extra2, extra3}, vc, uploadPath,
                  elapsed);
}

// In the braces extra3 joins the other numbers, although the signature places it after the upload
// path. The list is positional and has to follow the field order of SynthArgs.
extern "C" int RAXONET_BUFFER_A_EX(int descriptor, const char* text, char** speech,
                                   const char* highlightPath, const char* lipsyncPath, int format,
                                   int pitch, int speed, int volume, int mode, int extra1,
                                   int extra2, int vc, const char* uploadPath, int extra3,
                                   float* elapsed) {
  return BufferEx("RAXONET_BUFFER_A_EX", "BUFFER", ByDescriptor(descriptor), text, speech,
                  highlightPath, lipsyncPath,
                  {format, pitch, speed, volume, mode, extra1, extra2, extra3}, vc, uploadPath,
                  elapsed);
}

// Offers neither lip-sync nor vc, so a caller who needs one of them has to use an _EX member.
extern "C" int RAXONET_SBUFFER_H(int descriptor, const char* text, char** speech,
                                 const char* highlightPath, int format, int pitch, int speed,
                                 int volume, int mode, int extra1, int extra2,
                                 const char* uploadPath, int extra3, float* elapsed) {
  return BufferH("RAXONET_SBUFFER_H", "SBUFFER", descriptor, text, speech, highlightPath,
                 {format, pitch, speed, volume, mode, extra1, extra2, extra3}, uploadPath, elapsed);
}

// Passes its own name along so that refusals name the member that was called.
extern "C" int RAXONET_BUFFER_H(int descriptor, const char* text, char** speech,
                                const char* highlightPath, int format, int pitch, int speed,
                                int volume, int mode, int extra1, int extra2,
                                const char* uploadPath, int extra3, float* elapsed) {
  return BufferH("RAXONET_BUFFER_H", "BUFFER", descriptor, text, speech, highlightPath,
                 {format, pitch, speed, volume, mode, extra1, extra2, extra3}, uploadPath, elapsed);
}

// The simpler speech-only members below end up here, so a change to its defaults or checks reaches
// them as well.
extern "C" int RAXONET_SBUFFER_A(int descriptor, const char* text, char** speech, int format,
                                 int pitch, int speed, int volume, int mode, int extra1, int extra2,
                                 const char* uploadPath, int extra3, float* elapsed) {
  return BufferA("RAXONET_SBUFFER_A", "SBUFFER", descriptor, text, speech,
                 {format, pitch, speed, volume, mode, extra1, extra2, extra3}, uploadPath, elapsed);
}

// Counterpart for the BUFFER keyword, likewise shared by RAXONET_BUFFER and RAXONET_BUFFER_S.
extern "C" int RAXONET_BUFFER_A(int descriptor, const char* text, char** speech, int format,
                                int pitch, int speed, int volume, int mode, int extra1, int extra2,
                                const char* uploadPath, int extra3, float* elapsed) {
  return BufferA("RAXONET_BUFFER_A", "BUFFER", descriptor, text, speech,
                 {format, pitch, speed, volume, mode, extra1, extra2, extra3}, uploadPath, elapsed);
}

// Passes no upload and a zero extra3. As it goes through RAXONET_SBUFFER_A, refusals carry that
// name and not this one.
extern "C" int RAXONET_SBUFFER(int descriptor, const char* text, char** speech, int format,
                               int pitch, int speed, int volume, int mode, int extra1, int extra2,
                               float* elapsed) {
  return RAXONET_SBUFFER_A(descriptor, text, speech, format, pitch, speed, volume, mode, extra1,
                           extra2, nullptr, 0, elapsed);
}

// Goes through RAXONET_BUFFER_A in the same way, with no upload and the caller's elapsed pointer
// handed on.
extern "C" int RAXONET_BUFFER(int descriptor, const char* text, char** speech, int format,
                              int pitch, int speed, int volume, int mode, int extra1, int extra2,
                              float* elapsed) {
  return RAXONET_BUFFER_A(descriptor, text, speech, format, pitch, speed, volume, mode, extra1,
                          extra2, nullptr, 0, elapsed);
}

// Passes -1 for pitch, speed and volume, as RAXONET_OPEN_S does for streams, and a null elapsed
// because the processing time is not wanted.
extern "C" int RAXONET_SBUFFER_S(int descriptor, const char* text, char** speech, int format) {
  return RAXONET_SBUFFER_A(descriptor, text, speech, format, -1, -1, -1, 0, 0, 0, nullptr, 0,
                           nullptr);
}

// On success *speech belongs to the caller, as in the stream test that compares this result with
// streamed frames and then frees it.
extern "C" int RAXONET_BUFFER_S(int descriptor, const char* text, char** speech, int format) {
  return RAXONET_BUFFER_A(descriptor, text, speech, format, -1, -1, -1, 0, 0, 0, nullptr, 0,
                          nullptr);
}
