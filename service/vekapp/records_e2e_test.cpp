// The call records of the whole daemon, run in-process as main runs it: calls placed by the
// gateway simulator against a scripted bot leave their call and turn records in a real SQLite
// file under the home directory, and the stop writes what is still queued.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "botsim.h"
#include "callbotd/daemon.h"
#include "eventually.h"
#include "pg_server.h"
#include "refusing_port.h"
#include "simulator.h"
#include "tempdir.h"
#include "vekrecords_pg/pg_store.h"
#include "vekrecords_sqlite/sqlite_store.h"

namespace {

using namespace std::chrono_literals;
using namespace vek::records;

// One line for each bot answer: the greeting listens for speech, the speech is answered with a
// request for up to 4 digits, and the digits with the end of the call. That makes three turns for
// each call, the number the checks below rely on.
constexpr const char* kScript =
    "INIT STT bargeIn=N | Hello, how can I help?\n"
    "STT DTMF maxDigit=4 | Please enter your number.\n"
    "DTMF END | Goodbye.\n";

// A daemon on a thread of its own, configured by a file written into the home directory. The
// constructor returns once the daemon has reported its ports or 30 seconds have passed; in the
// second case the ports stay 0, which the test checks before it places calls.
class RecordsDaemon {
 public:
  RecordsDaemon(const vektest::TempDir& home, const botsim::BotSim& bot, int agents,
                uint16_t commandPort, const std::string& recordsElement) {
    std::string agentText;
    // All agents share the one scripted bot and differ just in name: agent0, agent1 and so on.
    for (int i = 0; i < agents; ++i) {
      agentText += "<AGENT name=\"agent" + std::to_string(i) +
                   "\" action=\"voicegateway\"><BOT ip=\"127.0.0.1\" port=\"" +
                   std::to_string(bot.Port()) + "\" url2=\"" + botsim::kDefaultPath +
                   "\"/></AGENT>";
    }
    // The listeners ask for port 0 and so get free ports, which the started callback reports. The
    // channels equal the number of agents, so each agent has a session. TENENTID and SERVERID come
    // back in the records as "t1/7".
    home.Write("config/vekbot.xml",
               "<ZIVAZ version=\"1\"><INFO><TENENTID>t1</TENENTID><SERVERID>7</SERVERID></INFO>"
               "<LOG><PATH>log</PATH><LEVEL>INFO</LEVEL><OUTPUT>FILE</OUTPUT></LOG>"
               "<SERVER channels=\"" +
                   std::to_string(agents) +
                   "\"><CALLSIGNAL port=\"0\" ip=\"127.0.0.1\"/>"
                   "<VOICE port=\"0\" ip=\"127.0.0.1\"/></SERVER>"
                   "<VOICESAVE><SAVEYN>Y</SAVEYN><PATH>" +
                   home.File("voice") +
                   "</PATH></VOICESAVE>"
                   "<HTTP value=\"false\"/><STT name=\"TEST\"/><TTS name=\"ESPEAK\" voice=\"en\"/>"
                   "<VGWCOMMAND ip=\"127.0.0.1\" port=\"" +
                   std::to_string(commandPort) + "\"/>" + agentText + recordsElement +
                   "<CONSOLE ip=\"127.0.0.1\" port=\"0\" token=\"e2e-token\"/></ZIVAZ>");
    // Kept in a member because the daemon's thread takes a pointer into this text and may use it
    // after the constructor has returned.
    env_ = "ZIVAZ_ROOT=" + home.str();
    vek::ExecOptions options;
    options.stop = &stop_;
    options.zeroPortPicksFree = true;
    options.redirectStandardError = false;
    // The promise carries the ports to the constructor's thread; their order here is the order in
    // which they are unpacked below.
    options.started = [this](const vek::VekExec& exec) {
      ports_.set_value({exec.CallSignalPort(), exec.VoicePort(), exec.ConsolePort()});
    };
    auto ports = ports_.get_future();
    // The options are copied into the thread, since the local ones end with the constructor.
    runner_ = std::thread([this, options] {
      // Laid out like a process environment: "NAME=value" texts closed by a null pointer.
      char* env[] = {env_.data(), nullptr};
      status_ = vek::RunDaemon(env, options);
    });
    if (ports.wait_for(30s) == std::future_status::ready) {
      auto got = ports.get();
      csPort = got[0];
      voicePort = got[1];
      consolePort = got[2];
    }
  }
  ~RecordsDaemon() { Stop(); }
  // The status is written by the runner thread, so it is read after the join. A second call, as
  // from the destructor after an explicit Stop, joins nothing and returns the same status.
  int Stop() {
    stop_.Request();
    if (runner_.joinable()) runner_.join();
    return status_;
  }

  int csPort = 0;
  int voicePort = 0;
  int consolePort = 0;

 private:
  std::string env_;
  vek::ServiceStop stop_;
  std::promise<std::array<int, 3>> ports_;
  std::thread runner_;
  // Stays -1 until RunDaemon has returned, so it cannot be taken for a clean exit with 0.
  int status_ = -1;
};

// Runs the gateway simulator in this process and returns its exit status; what it wrote to both
// streams goes to `printed`, to explain a failure.
int PlaceCalls(const RecordsDaemon& daemon, uint16_t commandPort, int agents, int calls,
               std::string* printed) {
  std::string names;
  // A comma goes before each name but the first: 3 agents give "agent0,agent1,agent2".
  for (int i = 0; i < agents; ++i) names += (i ? ",agent" : "agent") + std::to_string(i);
  std::vector<std::string> args = {"--cs-port",
                                   std::to_string(daemon.csPort),
                                   "--voice-port",
                                   std::to_string(daemon.voicePort),
                                   "--cmd-port",
                                   std::to_string(commandPort),
                                   "--fast",
                                   "--dtmf",
                                   "1234",
                                   "--timeout",
                                   "120",
                                   "--agents",
                                   names,
                                   "--calls",
                                   std::to_string(calls)};
  std::ostringstream out, err;
  int status = callsim::RunCommandLine(args, out, err);
  *printed = out.str() + err.str();
  return status;
}

// libcurl may deliver a body in several pieces, so each is appended. A return value other than
// size * n would make it abort the transfer.
size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// GET on the console with its token: the status and the body.
std::pair<long, std::string> ConsoleGet(int port, const std::string& target) {
  std::string body;
  // Stays 0 when no response arrives, so a failed request fails the callers' comparison with 200.
  long status = 0;
  CURL* curl = curl_easy_init();
  std::string url = "http://127.0.0.1:" + std::to_string(port) + target;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_slist* headers = curl_slist_append(nullptr, "Authorization: Bearer e2e-token");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // libcurl does not copy the header list, so it is freed after the transfer.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return {status, body};
}

// Reads the store page by page, each page continuing before the point where the last one stopped,
// until a page names no next one. With 1200 calls, pages of up to 500 take three rounds.
std::vector<CallRecord> AllCalls(RecordStore& store) {
  std::vector<CallRecord> all;
  CallFilter filter;
  filter.limit = 500;
  for (;;) {
    // Made anew in each round, so a `next` from the round before cannot keep the loop going.
    CallPage page;
    EXPECT_FALSE(store.FindCalls(filter, page));
    all.insert(all.end(), page.calls.begin(), page.calls.end());
    if (!page.next) return all;
    filter.before = page.next;
  }
}

// Calls placed at once: VEK_RECORDS_E2E_CALLS (default 200) over 32 agents.
int CallsToPlace() {
  const char* n = std::getenv("VEK_RECORDS_E2E_CALLS");
  // atoi gives 0 for text that is not a number, so an unset, non-numeric, zero or negative value
  // falls back to 200.
  return n && std::atoi(n) > 0 ? std::atoi(n) : 200;
}

// The scenario shared by both backends: places the calls, looks at them through the console while
// the daemon runs, stops it, then reads the database directly. `recordsElement` selects the
// backend in the configuration, and `reader` makes a store on the same database.
void EveryCallAndTurnIsRecorded(
    const std::string& recordsElement,
    const std::function<std::unique_ptr<RecordStore>(const vektest::TempDir&)>& reader) {
  // One home for every run of this process: the process log is made by the first run and stays
  // in its directory.
  static auto* shared = new vektest::TempDir();
  const vektest::TempDir& home = *shared;
  std::string why;
  auto script = botsim::ParseScript(kScript, why);
  ASSERT_TRUE(script) << why;
  botsim::Options botOptions;
  botOptions.console = false;
  botsim::BotSim bot(*script, botOptions);
  ASSERT_EQ(bot.Start(), "");
  // The same port goes into the daemon's VGWCOMMAND and the simulator's --cmd-port, so that the
  // two meet.
  vektest::ReservedPort commandPort;
  constexpr int kAgents = 32;
  const int kCalls = CallsToPlace();
  {
    RecordsDaemon daemon(home, bot, kAgents, commandPort.port, recordsElement);
    ASSERT_NE(daemon.csPort, 0);
    std::string printed;
    EXPECT_EQ(PlaceCalls(daemon, commandPort.port, kAgents, kCalls, &printed), 0) << printed;
    // The console sees them too, as soon as the writer has written them.
    ASSERT_NE(daemon.consolePort, 0);
    nlohmann::json list;
    // Records pass through a queue, so the list may lag behind the finished calls and is asked for
    // repeatedly. One request returns at most 500: with 200 calls it must show 200, with 800 it
    // must show 500.
    EXPECT_TRUE(vektest::Eventually([&] {
      auto [status, body] = ConsoleGet(daemon.consolePort, "/api/calls?limit=500");
      // Parsing without exceptions lets an incomplete answer count as a failed try; the status is
      // tested first, so the list is not looked into after an error.
      list = nlohmann::json::parse(body, nullptr, false);
      return status == 200 && list["calls"].size() == static_cast<size_t>(std::min(kCalls, 500));
    })) << list.dump();
    const std::string callId = list["calls"][0]["callId"];
    auto [status, body] = ConsoleGet(daemon.consolePort, "/api/calls/" + callId);
    ASSERT_EQ(status, 200);
    nlohmann::json call = nlohmann::json::parse(body);
    ASSERT_EQ(call["turns"].size(), 3u);
    EXPECT_EQ(call["turns"][1]["cause"], "speech");
    EXPECT_GE(call["turns"][1]["waitMs"].get<int64_t>(), 0);
    auto audio = ConsoleGet(daemon.consolePort, "/api/calls/" + callId + "/turns/2/audio");
    EXPECT_EQ(audio.first, 200);
    // "RIFF" is how a WAV file begins.
    EXPECT_EQ(audio.second.substr(0, 4), "RIFF");
    auto sessions = ConsoleGet(daemon.consolePort, "/api/sessions");
    // The calls are over by now, so this also shows that idle sessions are listed.
    EXPECT_EQ(nlohmann::json::parse(sessions.second)["sessions"].size(), kAgents);
    EXPECT_EQ(ConsoleGet(daemon.consolePort, "/api/calls?limit=x").first, 400);
    // The stop writes what is still queued, so it has to finish before the database is read and
    // the calls are counted.
    EXPECT_EQ(daemon.Stop(), 0);
  }
  auto store = reader(home);
  ASSERT_FALSE(store->Open());
  std::vector<CallRecord> calls = AllCalls(*store);
  // The home directory is shared by the runs but each backend has its own database, so the count
  // must match exactly, with no call missing or doubled.
  ASSERT_EQ(calls.size(), static_cast<size_t>(kCalls));
  int cachedAnnouncements = 0;
  for (const CallRecord& c : calls) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(c.server, "t1/7");
    EXPECT_EQ(c.mode, "voicegateway");
    // Position 0 from rfind means that the name starts with "agent".
    EXPECT_EQ(c.agent.rfind("agent", 0), 0u);
    EXPECT_FALSE(c.callId.empty());
    // The script's last action is END, so the bot, not the caller, finishes each call.
    EXPECT_EQ(c.endCause, EndCause::BotBye);
    EXPECT_GE(c.answerMs, c.startMs);
    EXPECT_GE(c.endMs, c.answerMs);
    EXPECT_EQ(c.turns, 3);
    EXPECT_EQ(c.botFailures, 0);
    std::optional<CallWithTurns> got;
    // A failed read and an absent call are told apart: the first comes back as an error, the
    // second as an empty `got`.
    ASSERT_FALSE(store->GetCall(c.callId, got));
    ASSERT_TRUE(got);
    ASSERT_EQ(got->turns.size(), 3u);
    const TurnRecord& init = got->turns[0];
    EXPECT_EQ(init.cause, TurnCause::Init);
    EXPECT_EQ(init.action, "STT");
    EXPECT_EQ(init.announcement, "Hello, how can I help?");
    EXPECT_GE(init.botMs, 0);
    EXPECT_GE(init.ttsMs, 0);
    // The greeting's audio cannot begin before the bot has said what to announce.
    EXPECT_GE(init.firstByteMs, init.botMs);
    // Counted rather than required of each call: calls placed at once can ask for the greeting
    // before its first synthesis is in the cache.
    cachedAnnouncements += init.ttsCached ? 1 : 0;
    const TurnRecord& speech = got->turns[1];
    EXPECT_EQ(speech.cause, TurnCause::Speech);
    EXPECT_FALSE(speech.text.empty());
    EXPECT_EQ(speech.recognizer, "TEST");
    EXPECT_GE(speech.recognizeMs, 0);
    EXPECT_GE(speech.waitMs, 0);
    EXPECT_EQ(speech.action, "DTMF");
    // The utterance must lie under the directory that VOICESAVE names in the configuration.
    EXPECT_NE(speech.utterance.find(home.File("voice")), std::string::npos) << speech.utterance;
    const TurnRecord& digits = got->turns[2];
    EXPECT_EQ(digits.cause, TurnCause::Digits);
    // The simulator keys in 1234, so the mask has one asterisk for each of the four digits.
    EXPECT_EQ(digits.text, "****");  // masked by default
    EXPECT_EQ(digits.action, "END");
    EXPECT_EQ(digits.announcement, "Goodbye.");
  }
  // The same greeting for every call: the synthesis cache answers all but the first ones.
  EXPECT_GT(cachedAnnouncements, 0);
}

TEST(RecordsDaemon, EveryCallAndTurnIsRecordedInSqlite) {
  // The configured path is relative and the reader's is under the home directory, so this also
  // checks that the daemon resolves it from there.
  EveryCallAndTurnIsRecorded(
      "<RECORDS backend=\"sqlite\" path=\"data/sqlite-run.db\"/>",
      [](const vektest::TempDir& home) { return NewSqliteStore(home.File("data/sqlite-run.db")); });
}

TEST(RecordsDaemon, EveryCallAndTurnIsRecordedInPostgresql) {
  vektest::PgServer& pg = vektest::PgServer::Get();
  ASSERT_TRUE(pg.Running());
  const std::string dsn = pg.Dsn(pg.NewDatabase());
  // The reader is called after the daemon has stopped, so the log can be examined here before the
  // store is made.
  EveryCallAndTurnIsRecorded(
      "<RECORDS backend=\"postgresql\" dsn=\"" + dsn + "\"/>", [&](const vektest::TempDir& home) {
        // The log names the database, never its password.
        std::string log;
        // All files of the log directory are joined, so the checks do not depend on a file's name.
        for (const auto& e : std::filesystem::directory_iterator(home.path() / "log"))
          log += vektest::ReadWholeFile(e.path());
        EXPECT_NE(log.find("Records: postgresql host=127.0.0.1"), std::string::npos);
        EXPECT_NE(log.find("password=***"), std::string::npos);
        EXPECT_EQ(log.find(pg.password), std::string::npos);
        return NewPgStore(dsn);
      });
}

}  // namespace
