// The gateway simulator's command line.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace callsim {

enum class Expect { End, Transfer };

struct Options {
  std::string host = "127.0.0.1";   // the service's address (call-signal and voice ports)
  int csPort = 0;                   // the service's call-signal port
  int voicePort = 0;                // the service's voice port
  std::string cmdIP = "127.0.0.1";  // where the simulator listens for commands
  int cmdPort = 0;                  // the service's VGWCOMMAND port; 0 only in tests (a free port)
  std::string configFile;           // vekbot.xml to take ports and agents from
  std::vector<std::string> agents;  // AGENT names; calls go to them in turn
  int calls = 1;
  std::string caller = "01012345678";  // CustID of every call
  int station = 1001;                  // station of the first agent's calls; agent i: station + i
  std::vector<std::string> say;        // caller audio, one file per turn
  std::string dtmf = "1234#";          // digits entered after a digit-collection command
  bool bargeIn = false;                // speak as soon as an announcement arrives
  bool fast = false;                   // send the caller's speech without real-time pacing
  std::string outDir;                  // where announcements are saved as WAV (none: not saved)
  Expect expect = Expect::End;
  std::chrono::milliseconds timeout{60000};  // longest a call may last
  std::chrono::milliseconds margin{300};     // added to 60% of an announcement's playing time
  bool help = false;
  // Transcription calls ("voicecapture" agents): no commands come back; each turn the caller says
  // its --say audio and then the other side its --tx audio (a tone when none is left).
  bool capture = false;
  std::vector<std::string> tx;  // the other side's audio, one file per turn
  // The line (line_audio.h): noise running all through the call ("white", "pink", "brown" or a
  // file of noise; empty: none) `snrDb` below the speech level, the caller's speech level, the
  // echo of the announcement on the caller's side (attenuation and delay), and a caller who
  // starts speaking that long after a command arrives, over the announcement.
  std::string noise;
  double snrDb = 10;
  std::optional<double> levelDbfs;
  std::optional<double> echoDb;
  std::chrono::milliseconds echoDelay{0};
  std::optional<std::chrono::milliseconds> bargeInAfter;
};

struct ParseResult {
  Options options;
  std::string error;  // empty on success
};

// Parses the arguments (without the program name), reads --config when given (flags given on
// the command line win over the file) and checks the result.
ParseResult ParseArgs(const std::vector<std::string>& args);

// The --help text.
std::string Usage();

}  // namespace callsim
