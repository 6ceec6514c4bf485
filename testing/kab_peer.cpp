/*
 * Runs a Node.js server as a child process and talks to it over two pipes: commands go to its
 * standard input, replies come back from its standard output. The constructor blocks until the
 * child reports its port, Command pairs each line it sends with an "ok" reply, and the destructor
 * closes the input and reaps the child. Frames take another path: the child is given a file in the
 * temporary directory, which Records reads afresh on each call and WaitUntil polls.
 */
#include "kab_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vektest {

namespace {

constexpr auto kStartWait = std::chrono::seconds(15);

}  // namespace

KabPeer::KabPeer(int heartbeatMs) {
  int in[2];
  int out[2];
  // Close-on-exec leaves the child only the ends duplicated onto descriptors 0 and 1. If it
  // inherited in[1] as well, its own input would never reach end of file.
  if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    throw std::runtime_error("pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const std::string record = dir_.File("frames.jsonl");
  const std::string hb = std::to_string(heartbeatMs);
  std::vector<std::string> args = {"node", VEK_KAB_PEER_SCRIPT, "--record",
                                   record, "--heartbeat",       hb};
  std::vector<char*> argv;
  // These pointers refer to the strings in args, which must stay unchanged until posix_spawnp
  // returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up the child's ends: while it held out[1], the death of the child would
  // not show as end of file in ReadLine.
  close(in[0]);
  close(out[1]);
  toChild_ = in[1];
  fromChild_ = out[0];
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start node (scripts/deps.sh installs nodejs)");
  }
  std::string line = ReadLine(kStartWait);
  if (line.rfind("listening ", 0) != 0) {
    throw std::runtime_error("kab_peer.js did not start (is node-sockjs installed?): " + line);
  }
  // The prefix with its space is ten characters long, so "listening 40123" yields port 40123.
  port_ = static_cast<uint16_t>(std::stoi(line.substr(10)));
}

KabPeer::~KabPeer() {
  if (toChild_ >= 0) close(toChild_);  // the server ends when its input closes
  if (pid_ > 0) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (fromChild_ >= 0) close(fromChild_);
}

// Bytes after the newline stay in pending_ for the next call. An empty result can mean a time-out,
// end of file or an empty line.
std::string KabPeer::ReadLine(std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto lf = pending_.find('\n');
    if (lf != std::string::npos) {
      std::string line = pending_.substr(0, lf);
      pending_.erase(0, lf + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "";
    pollfd p{fromChild_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[512];
    ssize_t n = read(fromChild_, buf, sizeof buf);
    if (n <= 0) return "";
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

bool KabPeer::Command(const std::string& line) {
  std::string text = line + "\n";
  if (write(toChild_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return false;
  // Only the first word is echoed: "drop-after 2 1500" expects "ok drop-after". Other lines read
  // meanwhile are discarded.
  const std::string expected = "ok " + line.substr(0, line.find(' '));
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    if (ReadLine(std::chrono::seconds(5)) == expected) return true;
  }
  return false;
}

std::vector<nlohmann::json> KabPeer::Records() const {
  std::vector<nlohmann::json> out;
  std::ifstream in(dir_.File("frames.jsonl"));
  std::string line;
  while (std::getline(in, line)) {
    // Parsing without exceptions lets a line that is only half written be skipped; a later call
    // reads it whole.
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_discarded()) out.push_back(std::move(j));
  }
  return out;
}

bool KabPeer::WaitUntil(const std::function<bool(const std::vector<nlohmann::json>&)>& done,
                        std::chrono::milliseconds timeout) const {
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Testing before the deadline check means the condition is tried at least once, even with a
    // zero timeout.
    if (done(Records())) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::vector<nlohmann::json> FramesOf(const std::vector<nlohmann::json>& records,
                                     const std::string& pathPart) {
  std::vector<nlohmann::json> out;
  for (const auto& r : records) {
    if (r.value("kind", "") != "frame") continue;
    if (!pathPart.empty() && r.value("path", "").find(pathPart) == std::string::npos) continue;
    out.push_back(r);
  }
  return out;
}

}  // namespace vektest
