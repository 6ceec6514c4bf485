/*
 * Forks a program with its output sent to a file, then polls for its exit or for text it printed.
 * The constructor leaves the pid, WaitExit reaps the child and sets exited_, and the destructor
 * reads both to decide whether a child is left to stop. Output comes from the file, so it can
 * still be read after the child has ended.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "eventually.h"

extern char** environ;

namespace vektest {

ChildProcess::ChildProcess(const TempDir& home, const std::string& binary,
                           std::vector<std::string> env, std::vector<std::string> args,
                           rlim_t descriptors) {
  out_ = home.str() + "/stdout.txt";
  std::filesystem::create_directories(home.path() / "cwd");
  const std::string cwd = (home.path() / "cwd").string();
  // Both pointer arrays are built before the fork: the child of a threaded process may make only
  // async-signal-safe calls until execve, and allocating memory is not one.
  std::vector<char*> argv{const_cast<char*>(binary.c_str())};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    if (descriptors > 0) {
      rlimit limit{descriptors, descriptors};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
    }
    int fd = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    execve(binary.c_str(), argv.data(), envp.data());
    // Reached only when execve fails; _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ <= 0 || exited_) return;
  if (stopLimit_.count() > 0) {
    kill(pid_, SIGTERM);
    if (WaitExit(stopLimit_) >= 0) return;
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

int ChildProcess::WaitExit(std::chrono::milliseconds limit) {
  // A reaped pid may be reused by the system, so the status is handed out once and later calls
  // return -1.
  if (exited_) return -1;
  int result = -1;
  Eventually(
      [&] {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
        exited_ = true;
        // A child ended by SIGKILL (9) gives 137.
        result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      limit);
  return result;
}

std::string ChildProcess::Output() const { return ReadWholeFile(out_); }

bool ChildProcess::WaitOutput(const std::string& text, std::chrono::milliseconds limit) const {
  return Eventually([&] { return Output().find(text) != std::string::npos; }, limit);
}

void ChildProcess::Signal(int sig) const { kill(pid_, sig); }

std::vector<std::string> InheritedEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

}  // namespace vektest
