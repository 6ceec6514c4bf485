// The local-file members: the speech is written to outputPath (created with mode 0644; no file
// when the server sends no speech). "FILE" members with an "ftp://" outputPath instead have the
// server deliver the speech to that address ("FTPFILE" line with the path field).
#include <string>

#include "raxonet_internal.h"
#include "synth_request.h"

namespace raxonet {
namespace {

// Server, text and output path checks; false when one refused.
bool CheckFileMember(const ServerChoice& choice, const char* text, const char* outputPath,
                     SynthServer* server) {
  // The && keeps the order: a refused server or text returns false before the output path is
  // looked at. The path check reports success as 0, hence the comparison.
  return CheckServerAndText(choice, text, server) && CheckTTSOutputPathParameter(outputPath) == 0;
}

// Fills in what the local-file members have in common and leaves flags, side data and the vc
// fields to the caller. It sends nothing itself; the caller completes the job and hands it to
// RunSynthesis.
SynthJob FileJob(const char* func, const SynthServer& server, const char* keyword, const char* text,
                 const char* outputPath, const SynthArgs& args, const char* uploadPath,
                 float* elapsed) {
  // Value-initialised because the callers append with sides[sideCount++], which relies on the
  // count starting at 0, and because some of them leave vcField and vc untouched.
  SynthJob job{};
  job.func = func;
  job.server = server;
  job.keyword = keyword;
  job.args = args;
  job.text = text;
  job.uploadPath = uploadPath;
  job.sink = Sink::kFile;
  job.outputPath = outputPath;
  job.elapsed = elapsed;
  return job;
}

// An "ftp://" output: the server sends the speech there; no side data is read.
void MakeFtp(SynthJob* job, const SynthArgs& args) {
  // Replaces the "BUFFER" keyword the callers gave to FileJob. MakeFtp therefore has to run after
  // FileJob, or these values would be overwritten.
  job->keyword = "FTPFILE";
  // Reads the path that FileJob stored, so the address travels in the request line.
  job->pathField = job->outputPath;
  job->sink = Sink::kDrop;
  // Keeps the low four mode bits and drops the side data bits: mode 51 (32 + 16 + 3) becomes 3.
  // The assignment replaces any flags set before, so the server is not asked for data that has no
  // reader here.
  job->flags = args.mode & 15;
  job->sideCount = 0;
}

// "SBUFFER" to a local file, highlight data always asked for, lip-sync when a path is given.
int SFileEx(const char* func, const ServerChoice& choice, const char* text, const char* outputPath,
            const char* highlightPath, const char* lipsyncPath, const SynthArgs& args, int vc,
            const char* uploadPath, float* elapsed) {
  SynthServer server{};
  // Returns before a job exists, so a refused argument sends nothing.
  if (!CheckFileMember(choice, text, outputPath, &server)) return -1;
  SynthJob job = FileJob(func, server, "SBUFFER", text, outputPath, args, uploadPath, elapsed);
  job.vcField = true;
  job.vc = vc;
  // Bits 16 and up come from this function and not from the caller's mode. Mode 67 gives 67 & 15 =
  // 3, then 3 | 16 | 32 = 51 with a lip-sync path, or 19 without one.
  job.flags = (args.mode & 15) | 16 | (NonEmpty(lipsyncPath) ? 32 : 0);
  job.sides[job.sideCount++] = {Side::kHighlight, highlightPath};
  // Tests the flag just computed, so the lip-sync entry and the request for it cannot disagree.
  // Highlight is appended first and lip-sync second.
  if (job.flags & 32) job.sides[job.sideCount++] = {Side::kLipsync, lipsyncPath};
  return RunSynthesis(job);
}

// "BUFFER" to a local file or "FTPFILE". `sideIsExtra`: the `_A_EX` form, whose last path takes
// lip-sync data (mode 32) or else bookmark data (mode 64) and whose flags only gain 16.
int FileEx(const char* func, const ServerChoice& choice, const char* text, const char* outputPath,
           const char* highlightPath, const char* lastPath, bool sideIsExtra, const SynthArgs& args,
           int vc, const char* uploadPath, float* elapsed) {
  SynthServer server{};
  if (!CheckFileMember(choice, text, outputPath, &server)) return -1;
  SynthJob job = FileJob(func, server, "BUFFER", text, outputPath, args, uploadPath, elapsed);
  job.vcField = true;
  job.vc = vc;
  if (IsFtpAddress(outputPath)) {
    MakeFtp(&job, args);
    return RunSynthesis(job);
  }
  // The mode is not masked here, unlike in SFileEx, so a caller's higher bits survive. Mode 3 with
  // a highlight path gives 19; mode 67 without one stays 67.
  job.flags = args.mode | (NonEmpty(highlightPath) ? 16 : 0);
  // Outside the `_A_EX` form the last path can mean lip-sync alone, so a non-empty path is enough
  // to ask for it: 19 becomes 51. In the `_A_EX` form the path does not say which data it is for,
  // so the mode has to decide.
  if (!sideIsExtra && NonEmpty(lastPath)) job.flags |= 32;
  if (job.flags & 16) job.sides[job.sideCount++] = {Side::kHighlight, highlightPath};
  // One path can take one kind of data, so bit 32 wins over bit 64: mode 96 in the `_A_EX` form
  // registers lip-sync and no bookmark entry. Mode 67 has 64 but not 32, so it registers the
  // bookmark entry.
  if (job.flags & 32)
    job.sides[job.sideCount++] = {Side::kLipsync, lastPath};
  else if (sideIsExtra && (job.flags & 64))
    job.sides[job.sideCount++] = {Side::kBookmark, lastPath};
  return RunSynthesis(job);
}

// `_H`: highlight data required. Only "FILE_H" knows "ftp://" outputs.
int FileH(const char* func, const char* keyword, bool ftpAllowed, int descriptor, const char* text,
          const char* outputPath, const char* highlightPath, const SynthArgs& args,
          const char* uploadPath, float* elapsed) {
  SynthServer server{};
  if (!CheckFileMember(ByDescriptor(descriptor), text, outputPath, &server)) return -1;
  if (!NonEmpty(highlightPath))
    return RefuseMember(func, descriptor, kEINVAL, "highlight length is zero");
  // vcField is left as FileJob made it; the `_H` members have no vc parameter to pass on.
  SynthJob job = FileJob(func, server, keyword, text, outputPath, args, uploadPath, elapsed);
  if (ftpAllowed && IsFtpAddress(outputPath)) {
    MakeFtp(&job, args);
    return RunSynthesis(job);
  }
  // Bit 16 is forced on and the caller's other high bits are dropped: mode 51 gives 3 | 16 = 19,
  // so lip-sync is not requested even if the caller set bit 32.
  job.flags = (args.mode & 15) | 16;
  job.sides[job.sideCount++] = {Side::kHighlight, highlightPath};
  return RunSynthesis(job);
}

}  // namespace
}  // namespace raxonet

using namespace raxonet;

// Takes the server's address and options in place of a descriptor. The braced list follows the
// SynthArgs field order, so extra3 sits right after extra2 there although it comes after
// uploadPath in the parameter list.
extern "C" int RAXONET_SFILE_T_EX(int language, int speaker, const char* host, const char* port,
                                  int connectTimeout, int readTimeout, const char* text,
                                  const char* outputPath, const char* highlightPath,
                                  const char* lipsyncPath, int format, int pitch, int speed,
                                  int volume, int mode, int extra1, int extra2, int vc, int option7,
                                  int option8, int option9, int option10, const char* uploadPath,
                                  int extra3, float* elapsed) {
  return SFileEx("RAXONET_SFILE_T_EX",
                 ByAddress(language, speaker, host, port, connectTimeout, readTimeout, option7,
                           option8, option9, option10),
                 text, outputPath, highlightPath, lipsyncPath,
                 {format, pitch, speed, volume, mode, extra1, extra2, extra3}, vc, uploadPath,
                 elapsed);
}

// Passes false for sideIsExtra, so a non-empty lipsyncPath turns on bit 32 without the caller
// setting it in mode.
extern "C" int RAXONET_FILE_T_EX(int language, int speaker, const char* host, const char* port,
                                 int connectTimeout, int readTimeout, const char* text,
                                 const char* outputPath, const char* highlightPath,
                                 const char* lipsyncPath, int format, int pitch, int speed,
                                 int volume, int mode, int extra1, int extra2, int vc, int option7,
                                 int option8, int option9, int option10, const char* uploadPath,
                                 int extra3, float* elapsed) {
  return FileEx("RAXONET_FILE_T_EX",
                ByAddress(language, speaker, host, port, connectTimeout, readTimeout, option7,
                          option8, option9, option10),
                text, outputPath, highlightPath, lipsyncPath, false,
                {format, pitch, speed, volume, mode, extra1, extra2, extra3}, vc, uploadPath,
                elapsed);
}

// Same path as the `_T_EX` form but with the server looked up by descriptor. A null or empty
// lipsyncPath leaves lip-sync out.
extern "C" int RAXONET_SFILE_A_EX(int descriptor, const char* text, const char* outputPath,
                                  const char* highlightPath, const char* lipsyncPath, int format,
                                  int pitch, int speed, int volume, int mode, int extra1,
                                  int extra2, int vc, const char* uploadPath, int extra3,
                                  float* elapsed) {
  return SFileEx("RAXONET_SFILE_A_EX", ByDescriptor(descriptor), text, outputPath, highlightPath,
                 lipsyncPath, {format, pitch, speed, volume, mode, extra1, extra2, extra3}, vc,
                 uploadPath, elapsed);
}

// Passes true for sideIsExtra: sidePath alone requests nothing, and the caller must set bit 32 or
// 64 in mode to have it used.
extern "C" int RAXONET_FILE_A_EX(int descriptor, const char* text, const char* outputPath,
                                 const char* highlightPath, const char* sidePath, int format,
                                 int pitch, int speed, int volume, int mode, int extra1, int extra2,
                                 int vc, const char* uploadPath, int extra3, float* elapsed) {
  return FileEx("RAXONET_FILE_A_EX", ByDescriptor(descriptor), text, outputPath, highlightPath,
                sidePath, true, {format, pitch, speed, volume, mode, extra1, extra2, extra3}, vc,
                uploadPath, elapsed);
}

extern "C" int RAXONET_SFILE_H(int descriptor, const char* text, const char* outputPath,
                               const char* highlightPath, int format, int pitch, int speed,
                               int volume, int mode, int extra1, int extra2, const char* uploadPath,
                               int extra3, float* elapsed) {
  return FileH("RAXONET_SFILE_H", "SBUFFER", false, descriptor, text, outputPath, highlightPath,
               {format, pitch, speed, volume, mode, extra1, extra2, extra3}, uploadPath, elapsed);
}

extern "C" int RAXONET_FILE_H(int descriptor, const char* text, const char* outputPath,
                              const char* highlightPath, int format, int pitch, int speed,
                              int volume, int mode, int extra1, int extra2, const char* uploadPath,
                              int extra3, float* elapsed) {
  return FileH("RAXONET_FILE_H", "BUFFER", true, descriptor, text, outputPath, highlightPath,
               {format, pitch, speed, volume, mode, extra1, extra2, extra3}, uploadPath, elapsed);
}

// Mode bits as given; highlight data goes to outputPath + ".dat", lip-sync to + ".lip".
extern "C" int RAXONET_SFILE_A(int descriptor, const char* text, const char* outputPath, int format,
                               int pitch, int speed, int volume, int mode, int extra1, int extra2,
                               const char* uploadPath, int extra3, float* elapsed) {
  SynthServer server{};
  // Must stay ahead of the std::string(outputPath) calls below, since building a std::string from
  // a null pointer is undefined behaviour.
  if (!CheckFileMember(ByDescriptor(descriptor), text, outputPath, &server)) return -1;
  SynthJob job =
      FileJob("RAXONET_SFILE_A", server, "SBUFFER", text, outputPath,
              {format, pitch, speed, volume, mode, extra1, extra2, extra3}, uploadPath, elapsed);
  // Unmasked, so mode 51 stays 51, whereas RAXONET_FILE_A reduces it to 3.
  job.flags = mode;
  // Named locals, not temporaries, so the c_str() pointers put in the job stay valid until
  // RunSynthesis returns. An outputPath of "out.pcm" gives "out.pcm.dat" and "out.pcm.lip".
  std::string highlightPath = std::string(outputPath) + ".dat";
  std::string lipsyncPath = std::string(outputPath) + ".lip";
  if (mode & 16) job.sides[job.sideCount++] = {Side::kHighlight, highlightPath.c_str()};
  if (mode & 32) job.sides[job.sideCount++] = {Side::kLipsync, lipsyncPath.c_str()};
  return RunSynthesis(job);
}

// Has no side data, unlike RAXONET_SFILE_A: both branches below keep just the low four mode bits,
// and no side entry is added.
extern "C" int RAXONET_FILE_A(int descriptor, const char* text, const char* outputPath, int format,
                              int pitch, int speed, int volume, int mode, int extra1, int extra2,
                              const char* uploadPath, int extra3, float* elapsed) {
  SynthArgs args{format, pitch, speed, volume, mode, extra1, extra2, extra3};
  SynthServer server{};
  if (!CheckFileMember(ByDescriptor(descriptor), text, outputPath, &server)) return -1;
  SynthJob job =
      FileJob("RAXONET_FILE_A", server, "BUFFER", text, outputPath, args, uploadPath, elapsed);
  if (IsFtpAddress(outputPath))
    MakeFtp(&job, args);
  else
    job.flags = mode & 15;
  return RunSynthesis(job);
}

// Forwards with no upload path and extra3 as 0. The job's func is then "RAXONET_SFILE_A", not this
// member's name.
extern "C" int RAXONET_SFILE(int descriptor, const char* text, const char* outputPath, int format,
                             int pitch, int speed, int volume, int mode, int extra1, int extra2,
                             float* elapsed) {
  return RAXONET_SFILE_A(descriptor, text, outputPath, format, pitch, speed, volume, mode, extra1,
                         extra2, nullptr, 0, elapsed);
}

extern "C" int RAXONET_FILE(int descriptor, const char* text, const char* outputPath, int format,
                            int pitch, int speed, int volume, int mode, int extra1, int extra2,
                            float* elapsed) {
  return RAXONET_FILE_A(descriptor, text, outputPath, format, pitch, speed, volume, mode, extra1,
                        extra2, nullptr, 0, elapsed);
}

// Pitch, speed and volume go out as -1. Mode 0 has neither bit 16 nor bit 32, so no ".dat" or
// ".lip" file is requested, and the null elapsed means no time is handed back.
extern "C" int RAXONET_SFILE_S(int descriptor, const char* text, const char* outputPath,
                               int format) {
  return RAXONET_SFILE_A(descriptor, text, outputPath, format, -1, -1, -1, 0, 0, 0, nullptr, 0,
                         nullptr);
}

extern "C" int RAXONET_FILE_S(int descriptor, const char* text, const char* outputPath,
                              int format) {
  return RAXONET_FILE_A(descriptor, text, outputPath, format, -1, -1, -1, 0, 0, 0, nullptr, 0,
                        nullptr);
}
