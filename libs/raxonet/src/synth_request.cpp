/*
 * Runs a one-shot speech request over its own connection and turns a refusal or failure into -1
 * with errno set. A caller picks a server with ByDescriptor or ByAddress, has CheckServerAndText
 * resolve it into a SynthServer, fills a SynthJob and passes it to RunSynthesis. That formats the
 * line, connects, sends the line, then the text with the upload file, and last reads the side data
 * over the same socket. One reply buffer serves the whole exchange and holds the latest reply when
 * the elapsed time is taken from it.
 */
#include "synth_request.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "raxonet_internal.h"

namespace raxonet {

ServerChoice ByDescriptor(int descriptor) {
  ServerChoice c{};
  c.own = false;
  c.descriptor = descriptor;
  return c;
}

ServerChoice ByAddress(int language, int speaker, const char* host, const char* port,
                       int connectTimeout, int readTimeout, int option7, int option8, int option9,
                       int option10) {
  return ServerChoice{true,           -1,          language,
                      speaker,        host,        port,
                      connectTimeout, readTimeout, {option7, option8, option9, option10}};
}

bool CheckServerAndText(const ServerChoice& c, const char* text, SynthServer* s) {
  if (c.own) {
    int language = c.language;
    if (CheckHostPortParameter(c.host, c.port) < 0) return false;
    // The check takes the language by pointer and can change it, so it gets a local copy and the
    // server below takes the value left after the check.
    if (CheckLanguageSpeakerParameter(&language, c.speaker) < 0) return false;
    // The caller's time-outs are used as given: no defaults.
    *s = SynthServer{c.host,
                     c.port,
                     c.connectTimeout,
                     c.readTimeout,
                     language,
                     c.speaker,
                     {c.options[0], c.options[1], c.options[2], c.options[3]},
                     -1};
  } else {
    // Must pass before the descriptor is used as an index: 1024, for one, is refused here with
    // EINVAL.
    if (CheckTTSDescriptorParameter(c.descriptor) < 0) return false;
    const TTSNETDB& db = _tnetdb[c.descriptor];
    *s = SynthServer{db.pHost,
                     db.pPort,
                     db.nConnTimeout,
                     db.nReadTimeout,
                     db.nLanguage,
                     db.nSpeaker,
                     {db.nOption7, db.nOption8, db.nOption9, db.nOption10},
                     c.descriptor};
  }
  return CheckTTSInputDataParameter(text) == 0;
}

int RefuseMember(const char* func, int id, int code, const char* what) {
  plprintf(kLogError, id, "%s: %d: %s: %s\n", func, ErrNum(code), what, ErrText(code));
  errno = code;
  return -1;
}

// vcField and vc act separately: with vcField set, vc 0 ends a BUFFER line in " 0", while vc 2
// makes it BUFFER_VC and ends it in " 2"; without vcField neither appears.
int FormatSynthesisLine(const SynthJob& job, long long uploadSize, char* out, int size) {
  const SynthServer& s = job.server;
  const SynthArgs& a = job.args;
  std::string keyword = job.keyword;
  if (job.vcField && job.vc > 0) keyword += "_VC";
  int n = std::snprintf(out, static_cast<size_t>(size),
                        "%s %d %d %d %d %d %d %d %d %d %d %d %d %d %d %lld %d", keyword.c_str(),
                        s.language, s.speaker, a.format, a.pitch, a.speed, a.volume, s.options[0],
                        s.options[1], s.options[2], s.options[3], job.flags, a.extra1, a.extra2,
                        static_cast<int>(std::strlen(job.text)), uploadSize, a.extra3);
  // n must be below size before each later append, otherwise size - n would be zero or wrap to a
  // huge size_t. The limit includes the terminating NUL, so a 1460-byte buffer takes 1459
  // characters.
  if (n < 0 || n >= size) return -1;
  if (job.pathField != nullptr)
    n += std::snprintf(out + n, static_cast<size_t>(size - n), " %s", job.pathField);
  if (n >= size) return -1;
  if (job.vcField) n += std::snprintf(out + n, static_cast<size_t>(size - n), " %d", job.vc);
  if (n >= size) return -1;
  n += std::snprintf(out + n, static_cast<size_t>(size - n), "\r\n");
  return n >= size ? -1 : n;
}

namespace {

int ReadSide(const SynthJob& job, int sock, char* reply, const SideRead& side) {
  char* path = const_cast<char*>(side.path);  // the readers only open it
  int id = job.server.logId;
  int timeout = job.server.readTimeout;
  switch (side.side) {
    case Side::kHighlight:
      return WriteHighlight(id, sock, timeout, reply, path, -1, nullptr);
    case Side::kLipsync:
      return WriteLipsync(id, sock, timeout, reply, path, -1, nullptr);
    case Side::kBookmark:
      return WriteBookmark(id, sock, timeout, reply, path, -1, nullptr);
  }
  return -1;
}

// Data may sit in the scratch array or on the heap, and only the latter may go to free.
void DropAllocated(char* data, const char* scratch) {
  if (data != nullptr && data != scratch) std::free(data);
}

}  // namespace

int RunSynthesis(const SynthJob& job) {
  const SynthServer& s = job.server;
  // The line is built before connecting, so a path too long for it costs no connection.
  char line[kLineSize];
  if (FormatSynthesisLine(job, file_size(job.uploadPath), line, kLineSize) < 0)
    return RefuseMember(job.func, s.logId, kENAMETOOLONG, "request line too long");

  int sock = RAXOSOCK_CONNECT(s.host, s.port, s.connectTimeout);
  if (sock < 0) return -1;

  char reply[kLineSize] = "";
  char scratch[kLineSize];
  char* data = nullptr;
  if (SendSocketCommand(s.logId, sock, line, nullptr, s.readTimeout, reply, scratch, kLineSize,
                        &data) < 0)
    return -1;
  DropAllocated(data, scratch);

  data = nullptr;
  int n = 0;
  char* text = const_cast<char*>(job.text);  // sent, never changed
  switch (job.sink) {
    case Sink::kBuffer:
      n = SendSocketCommand(s.logId, sock, text, job.uploadPath, s.readTimeout, reply, nullptr, 0,
                            &data);
      break;
    // For a file the path takes the buffer's place with size -1, and data stays null, so the free
    // after a failed side read does nothing.
    case Sink::kFile:
      n = SendSocketCommand(s.logId, sock, text, job.uploadPath, s.readTimeout, reply,
                            const_cast<char*>(job.outputPath), -1, nullptr);
      break;
    case Sink::kDrop:
      n = SendSocketCommand(s.logId, sock, text, job.uploadPath, s.readTimeout, reply, scratch,
                            kLineSize, &data);
      DropAllocated(data, scratch);
      data = nullptr;
      break;
  }
  if (n < 0) return -1;

  for (int i = 0; i < job.sideCount; ++i) {
    if (ReadSide(job, sock, reply, job.sides[i]) < 0) {
      // Saved because free may overwrite errno.
      int code = errno;
      std::free(data);  // speech received before a failing side read is not handed out
      errno = code;
      return -1;
    }
  }

  if (job.sink == Sink::kBuffer) *job.speech = n > 0 ? data : nullptr;
  CloseSocketMultiOS(sock);
  // Each step overwrites reply, so this reads the last one: the side data's reply if there was
  // any, else the speech reply.
  GetElapsedTime(reply, job.elapsed);
  errno = 0;
  return job.sink == Sink::kBuffer ? n : 0;
}

}  // namespace raxonet
