// The one request/reply path that all 34 one-shot synthesis functions share. A member only
// decides where the server comes from, which line it sends, where the speech goes and which
// side data it reads; RunSynthesis does the rest:
//   connect; synthesis line -> "+OK n" (data dropped); text + upload file -> "+OK n time" and the
//   speech; one side-data reply per side datum asked for; close.
#pragma once

namespace raxonet {

// Where the server is and which voice speaks: a descriptor's values or the caller's own.
struct SynthServer {
  const char* host;
  const char* port;
  int connectTimeout;
  int readTimeout;
  int language;
  int speaker;
  int options[4];  // fields 7 to 10 of the line
  int logId;       // the descriptor, or -1 for the caller's own address
};

// The caller's choice of server: a descriptor, or an own address and voice (`_T_EX` members).
struct ServerChoice {
  bool own;
  int descriptor;
  int language;
  int speaker;
  const char* host;
  const char* port;
  int connectTimeout;
  int readTimeout;
  int options[4];
};

ServerChoice ByDescriptor(int descriptor);
ServerChoice ByAddress(int language, int speaker, const char* host, const char* port,
                       int connectTimeout, int readTimeout, int option7, int option8, int option9,
                       int option10);

// The checks every member makes first: the descriptor (or host, port, language and speaker),
// then the text. False when one refused (errno set).
bool CheckServerAndText(const ServerChoice& choice, const char* text, SynthServer* server);

// Voice and pass-through values of a request as the caller gave them.
struct SynthArgs {
  int format;
  int pitch;
  int speed;
  int volume;
  int mode;
  int extra1;
  int extra2;
  int extra3;
};

enum class Sink {
  kBuffer,  // the speech comes back in a new buffer handed to the caller
  kFile,    // the speech is written to a local file
  kDrop,    // the server delivers the speech itself; any data is read and dropped
};

enum class Side { kHighlight, kLipsync, kBookmark };

struct SideRead {
  Side side;
  const char* path;  // file for the side data
};

struct SynthJob {
  const char* func;  // the member's name, for messages
  SynthServer server;
  const char* keyword;  // "BUFFER", "SBUFFER", "FTPFILE", "SFILE" or "RFILE"
  bool vcField;         // the line ends with the vc field; "_VC" is added when vc > 0
  int vc;
  const char* pathField;  // the line's path field, nullptr for the formats without one
  SynthArgs args;
  int flags;  // field 11
  const char* text;
  const char* uploadPath;
  Sink sink;
  char** speech;           // kBuffer
  const char* outputPath;  // kFile
  SideRead sides[2];
  int sideCount;
  float* elapsed;
};

// Builds the synthesis line into `out`. Returns its length, or -1 when it would not fit.
int FormatSynthesisLine(const SynthJob& job, long long uploadSize, char* out, int size);

// Runs the whole request. Buffer sink: returns the speech length; otherwise 0. -1 on failure.
int RunSynthesis(const SynthJob& job);

// Logs "<func>: %d: <what>: %s" with code, sets errno and returns -1.
int RefuseMember(const char* func, int id, int code, const char* what);

inline bool NonEmpty(const char* s) { return s != nullptr && *s != '\0'; }
inline bool IsFtpAddress(const char* path) {
  return path != nullptr && path[0] == 'f' && path[1] == 't' && path[2] == 'p' && path[3] == ':' &&
         path[4] == '/' && path[5] == '/';
}

}  // namespace raxonet
