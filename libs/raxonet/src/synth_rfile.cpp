// The server-file members: the server writes the speech to outputPath on its own side ("SFILE"
// and "RFILE" lines with the path field). Mode bits go to the server as given; no side data is
// read and any data the server sends is dropped.
#include "raxonet_internal.h"
#include "synth_request.h"

namespace raxonet {
namespace {

// Shared body of the members below: returns 0 on success and -1 on a refusal or a failed request.
// The server, the text and the path are checked in that order before a job exists, so a bad
// argument opens no connection and errno belongs to the first one refused.
int ServerFile(const char* func, const char* keyword, const ServerChoice& choice, bool vcField,
               const char* text, const char* outputPath, const SynthArgs& args, int vc,
               const char* uploadPath, float* elapsed) {
  SynthServer server{};
  if (!CheckServerAndText(choice, text, &server)) return -1;
  if (CheckTTSOutputPathParameter(outputPath) < 0) return -1;
  // Zeroing leaves sideCount at 0 and speech and outputPath null, which suits this sink:
  // RunSynthesis reads no side data and hands nothing back.
  SynthJob job{};
  job.func = func;
  job.server = server;
  job.keyword = keyword;
  job.vcField = vcField;
  job.vc = vc;
  // The path travels as text in the request line and is not opened here, so it counts towards the
  // line's size limit; a 1500-character path is refused with kENAMETOOLONG.
  job.pathField = outputPath;
  job.args = args;
  // Field 11 is printed from flags, while args.mode is not printed at all, so without this copy
  // the line would carry 0.
  job.flags = args.mode;
  job.text = text;
  job.uploadPath = uploadPath;
  job.sink = Sink::kDrop;
  job.elapsed = elapsed;
  return RunSynthesis(job);
}

}  // namespace
}  // namespace raxonet

using namespace raxonet;

// The caller's own address, voice and options replace a descriptor's. With language 0, speaker 1,
// format 273, pitch, speed and volume -1, mode and extras 0, vc 4, options 1 to 4, no upload, text
// "hi" and path "/a", the line is "SFILE_VC 0 1 273 -1 -1 -1 1 2 3 4 0 0 0 2 0 0 /a 4".
extern "C" int RAXONET_SRFILE_T_EX(int language, int speaker, const char* host, const char* port,
                                   int connectTimeout, int readTimeout, const char* text,
                                   const char* outputPath, int format, int pitch, int speed,
                                   int volume, int mode, int extra1, int extra2, int vc,
                                   int option7, int option8, int option9, int option10,
                                   const char* uploadPath, int extra3, float* elapsed) {
  return ServerFile("RAXONET_SRFILE_T_EX", "SFILE",
                    ByAddress(language, speaker, host, port, connectTimeout, readTimeout, option7,
                              option8, option9, option10),
                    true, text, outputPath,
                    {format, pitch, speed, volume, mode, extra1, extra2, extra3}, vc, uploadPath,
                    elapsed);
}

// Differs from the SFILE form above in the keyword and the name used for messages. vc stands
// before the four options in the parameter list but is sent last, after the path.
extern "C" int RAXONET_RFILE_T_EX(int language, int speaker, const char* host, const char* port,
                                  int connectTimeout, int readTimeout, const char* text,
                                  const char* outputPath, int format, int pitch, int speed,
                                  int volume, int mode, int extra1, int extra2, int vc, int option7,
                                  int option8, int option9, int option10, const char* uploadPath,
                                  int extra3, float* elapsed) {
  return ServerFile("RAXONET_RFILE_T_EX", "RFILE",
                    ByAddress(language, speaker, host, port, connectTimeout, readTimeout, option7,
                              option8, option9, option10),
                    true, text, outputPath,
                    {format, pitch, speed, volume, mode, extra1, extra2, extra3}, vc, uploadPath,
                    elapsed);
}

// Host, time-outs, voice and options come from the descriptor's entry, while vc is still the
// caller's. With vc 0 the keyword stays plain SFILE, but the line still ends in " 0" after the
// path.
extern "C" int RAXONET_SRFILE_A_EX(int descriptor, const char* text, const char* outputPath,
                                   int format, int pitch, int speed, int volume, int mode,
                                   int extra1, int extra2, int vc, const char* uploadPath,
                                   int extra3, float* elapsed) {
  return ServerFile("RAXONET_SRFILE_A_EX", "SFILE", ByDescriptor(descriptor), true, text,
                    outputPath, {format, pitch, speed, volume, mode, extra1, extra2, extra3}, vc,
                    uploadPath, elapsed);
}

extern "C" int RAXONET_RFILE_A_EX(int descriptor, const char* text, const char* outputPath,
                                  int format, int pitch, int speed, int volume, int mode,
                                  int extra1, int extra2, int vc, const char* uploadPath,
                                  int extra3, float* elapsed) {
  return ServerFile("RAXONET_RFILE_A_EX", "RFILE", ByDescriptor(descriptor), true, text, outputPath,
                    {format, pitch, speed, volume, mode, extra1, extra2, extra3}, vc, uploadPath,
                    elapsed);
}

// Passes vcField false, so the path is the last thing on the line and the 0 given for vc is not
// sent.
extern "C" int RAXONET_SRFILE_A(int descriptor, const char* text, const char* outputPath,
                                int format, int pitch, int speed, int volume, int mode, int extra1,
                                int extra2, const char* uploadPath, int extra3, float* elapsed) {
  return ServerFile("RAXONET_SRFILE_A", "SFILE", ByDescriptor(descriptor), false, text, outputPath,
                    {format, pitch, speed, volume, mode, extra1, extra2, extra3}, 0, uploadPath,
                    elapsed);
}

extern "C" int RAXONET_RFILE_A(int descriptor, const char* text, const char* outputPath, int format,
                               int pitch, int speed, int volume, int mode, int extra1, int extra2,
                               const char* uploadPath, int extra3, float* elapsed) {
  return ServerFile("RAXONET_RFILE_A", "RFILE", ByDescriptor(descriptor), false, text, outputPath,
                    {format, pitch, speed, volume, mode, extra1, extra2, extra3}, 0, uploadPath,
                    elapsed);
}

// Goes through RAXONET_SRFILE_A, so the message about a line that is too long carries that name,
// not this one. No upload file is sent and extra3 goes out as 0.
extern "C" int RAXONET_SRFILE(int descriptor, const char* text, const char* outputPath, int format,
                              int pitch, int speed, int volume, int mode, int extra1, int extra2,
                              float* elapsed) {
  return RAXONET_SRFILE_A(descriptor, text, outputPath, format, pitch, speed, volume, mode, extra1,
                          extra2, nullptr, 0, elapsed);
}

extern "C" int RAXONET_RFILE(int descriptor, const char* text, const char* outputPath, int format,
                             int pitch, int speed, int volume, int mode, int extra1, int extra2,
                             float* elapsed) {
  return RAXONET_RFILE_A(descriptor, text, outputPath, format, pitch, speed, volume, mode, extra1,
                         extra2, nullptr, 0, elapsed);
}

// Pitch, speed and volume go into the line as -1, mode and the extras as 0; elapsed is null
// because this form has no place to return the time.
extern "C" int RAXONET_SRFILE_S(int descriptor, const char* text, const char* outputPath,
                                int format) {
  return RAXONET_SRFILE_A(descriptor, text, outputPath, format, -1, -1, -1, 0, 0, 0, nullptr, 0,
                          nullptr);
}

extern "C" int RAXONET_RFILE_S(int descriptor, const char* text, const char* outputPath,
                               int format) {
  return RAXONET_RFILE_A(descriptor, text, outputPath, format, -1, -1, -1, 0, 0, 0, nullptr, 0,
                         nullptr);
}
