/*
 * Keeps a fixed set of child processes that turn text into samples, and holds both ends of the
 * protocol they speak over a socket pair. Speak reserves an idle slot under the lock, starts a
 * process there if none is alive, then runs Exchange without the lock so that other slots can work
 * meanwhile. RunEspeakWorker is the child's side: it reads in the order Exchange writes and
 * answers in the order Exchange reads. A failed exchange costs the slot its process, because the
 * stream may be left in the middle of a message.
 */
#include "tts/espeak_pool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "vekutil/usable_cores.h"

extern char** environ;

namespace vek::tts {

namespace {

// Request: voice length, text length (32-bit, host order), voice, text.
// Answer: error length, rate, sample count (32-bit), error text, samples (16-bit, host order).
constexpr uint32_t kMaxVoice = 256;
constexpr uint32_t kMaxText = 1 << 20;
constexpr uint32_t kMaxSamples = 64u << 20;

using Clock = std::chrono::steady_clock;

// Moves all of `len` bytes within the deadline (deadline none: wait as long as it takes).
bool Transfer(int fd, void* data, std::size_t len, bool write, Clock::time_point deadline,
              bool bounded) {
  auto* p = static_cast<char*>(data);
  while (len > 0) {
    // Without a bound the poll is skipped and the blocking socket call itself does the waiting,
    // which suits a worker idle between requests.
    if (bounded) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd pfd{fd, static_cast<short>(write ? POLLOUT : POLLIN), 0};
      int r = ::poll(&pfd, 1, static_cast<int>(left.count()));
      // A signal only interrupts the wait; the next round works out the time left afresh, so
      // interruptions do not extend the deadline.
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
    }
    // MSG_NOSIGNAL makes a write to a dead peer fail with EPIPE; the default SIGPIPE would end the
    // whole process.
    ssize_t n = write ? ::send(fd, p, len, MSG_NOSIGNAL) : ::recv(fd, p, len, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero from recv means the peer closed, so a message cut short counts as a failure too.
    if (n <= 0) return false;
    p += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string FindProgram() {
  if (const char* env = std::getenv("VEK_ESPEAK_WORKER"); env != nullptr && *env != '\0') {
    // A program named by the environment but not executable gives an empty result; the one beside
    // the running program is not tried instead.
    return ::access(env, X_OK) == 0 ? env : "";
  }
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto beside = self.parent_path() / "vek-espeak-worker";
    if (::access(beside.c_str(), X_OK) == 0) return beside.string();
  }
  return "";
}

}  // namespace

// At least one slot must exist, or Speak would wait forever. The vector keeps its size from here
// on, so a Worker pointer stays valid after the lock is released.
EspeakPool::EspeakPool(std::string program, int workers, std::chrono::milliseconds limit)
    : program_(std::move(program)),
      limit_(limit),
      workers_(static_cast<std::size_t>(std::max(1, workers))) {}

EspeakPool::~EspeakPool() {
  std::lock_guard lock(mu_);
  for (auto& w : workers_) End(w);
}

bool EspeakPool::Spawn(Worker& w) {
  int sv[2];
  // Close-on-exec keeps our end out of the child; the copy made on descriptor 3 does not inherit
  // the flag.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, sv[1], 3);  // the worker talks on descriptor 3
  // Nothing else of the service goes with it: libraries open sockets without close-on-exec
  // (libcurl's bot connections, the HTTP listener), and a copy held by a worker would keep a
  // connection open after the service closed it, or the service's port bound after it ended.
  posix_spawn_file_actions_addclosefrom_np(&actions, 4);
  char* argv[] = {const_cast<char*>(program_.c_str()), nullptr};
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program_.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(sv[1]);
  // posix_spawn returns its error code directly and does not report it through errno.
  if (rc != 0) {
    ::close(sv[0]);
    return false;
  }
  w.pid = pid;
  w.fd = sv[0];
  return true;
}

// Works on a slot in any state: a closed descriptor or a missing process is skipped, and both
// fields return to -1, which makes Speak start a new process. SIGKILL comes before the blocking
// waitpid so that a hung worker cannot hold it up.
void EspeakPool::End(Worker& w) {
  if (w.fd >= 0) ::close(w.fd);
  if (w.pid > 0) {
    ::kill(w.pid, SIGKILL);
    ::waitpid(w.pid, nullptr, 0);
  }
  w.fd = -1;
  w.pid = -1;
}

NativeSpeech EspeakPool::Speak(const std::string& voice, const std::string& input) {
  if (voice.size() > kMaxVoice || input.size() > kMaxText) {
    return {{}, 0, "espeak-ng: voice name or text too long"};
  }
  Worker* w = nullptr;
  {
    std::unique_lock lock(mu_);
    // The slots are searched again after each wakeup, since a wakeup may be spurious or another
    // caller may have taken the freed slot first.
    for (;;) {
      for (auto& candidate : workers_) {
        if (!candidate.busy) {
          w = &candidate;
          break;
        }
      }
      if (w != nullptr) break;
      freed_.wait(lock);
    }
    // From here the slot belongs to this call, which is what lets Exchange use its descriptor
    // without the lock.
    w->busy = true;
    // A worker that died while idle is replaced before it is given a text.
    if (w->pid > 0 && ::waitpid(w->pid, nullptr, WNOHANG) == w->pid) {
      // The waitpid above already reaped it, so its number may be reused by the system; clearing
      // it lets End close the socket without killing a stranger.
      w->pid = -1;
      End(*w);
    }
    if (w->pid < 0 && !Spawn(*w)) {
      w->busy = false;
      // The slot is free again although nothing was spoken, so one waiter has to be woken here as
      // well.
      freed_.notify_one();
      return {{}, 0, "espeak-ng: the worker program " + program_ + " could not be started"};
    }
  }
  NativeSpeech out = Exchange(w->fd, voice, input);
  std::lock_guard lock(mu_);
  // A negative rate marks a broken exchange. An error the worker reported itself, such as an
  // unknown voice, leaves the stream in step and the process is kept.
  if (!out.error.empty() && out.rate < 0) {
    End(*w);  // the worker died or hung: the next request gets a new one
    out.rate = 0;
  }
  w->busy = false;
  freed_.notify_one();
  return out;
}

NativeSpeech EspeakPool::Exchange(int fd, const std::string& voice, const std::string& input) {
  // One deadline covers request, synthesis and answer together, not each transfer separately.
  const auto deadline = Clock::now() + limit_;
  const NativeSpeech broken{{}, -1, "espeak-ng worker ended or did not answer"};
  uint32_t head[2] = {static_cast<uint32_t>(voice.size()), static_cast<uint32_t>(input.size())};
  std::string request(reinterpret_cast<const char*>(head), sizeof head);
  request += voice;
  request += input;
  if (!Transfer(fd, request.data(), request.size(), true, deadline, true)) return broken;
  uint32_t answer[3];
  if (!Transfer(fd, answer, sizeof answer, false, deadline, true)) return broken;
  // The lengths are checked before memory is reserved for them; the largest sample count, 64 *
  // 2^20, already means 128 MiB.
  if (answer[0] > 4096 || answer[2] > kMaxSamples) return broken;
  NativeSpeech out;
  out.error.resize(answer[0]);
  out.samples.resize(answer[2]);
  if (!Transfer(fd, out.error.data(), out.error.size(), false, deadline, true) ||
      !Transfer(fd, out.samples.data(), out.samples.size() * sizeof(int16_t), false, deadline,
                true)) {
    return broken;
  }
  out.rate = static_cast<int>(answer[1]);
  return out;
}

std::vector<pid_t> EspeakPool::WorkerPids(bool busyOnly) const {
  std::lock_guard lock(mu_);
  std::vector<pid_t> pids;
  for (const auto& w : workers_) {
    if (w.pid > 0 && (w.busy || !busyOnly)) pids.push_back(w.pid);
  }
  return pids;
}

EspeakPool* SharedEspeakPool() {
  // Initialised once even with concurrent first callers; a missing program is remembered as
  // nullptr and not searched for again.
  static EspeakPool* pool = []() -> EspeakPool* {
    std::string program = FindProgram();
    if (program.empty()) return nullptr;
    return new EspeakPool(program, UsableCores());
  }();
  static std::unique_ptr<EspeakPool> owner(pool);  // ends the workers when the process ends
  return pool;
}

int RunEspeakWorker(int fd) {
  for (;;) {
    uint32_t head[2];
    if (!Transfer(fd, head, sizeof head, false, {}, false)) return 0;  // the service closed it
    if (head[0] > kMaxVoice || head[1] > kMaxText) return 1;
    std::string voice(head[0], '\0'), text(head[1], '\0');
    if (!Transfer(fd, voice.data(), voice.size(), false, {}, false) ||
        !Transfer(fd, text.data(), text.size(), false, {}, false)) {
      return 0;
    }
    NativeSpeech speech = SpeakNative(voice, text);
    // Exchange takes an error longer than 4096 bytes for a broken worker, so the text is cut to
    // that limit.
    if (speech.error.size() > 4096) speech.error.resize(4096);
    uint32_t answer[3] = {static_cast<uint32_t>(speech.error.size()),
                          static_cast<uint32_t>(speech.rate),
                          static_cast<uint32_t>(speech.samples.size())};
    if (!Transfer(fd, answer, sizeof answer, true, {}, false) ||
        !Transfer(fd, speech.error.data(), speech.error.size(), true, {}, false) ||
        !Transfer(fd, speech.samples.data(), speech.samples.size() * sizeof(int16_t), true, {},
                  false)) {
      return 0;
    }
  }
}

}  // namespace vek::tts
