/*
 * Forks a child whose output and errors go to two files in a temporary folder, which, unlike a
 * pipe nobody reads, do not block a child that prints a lot, then polls until it ends or the limit
 * passes and reads the files back.
 */
#include "run_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "tempdir.h"

namespace vektest {

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env, const std::string& cwd,
                      std::chrono::milliseconds limit) {
  TempDir dir;
  const std::string outFile = dir.File("stdout"), errFile = dir.File("stderr");
  std::vector<std::string> argStore{program};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<std::string> envStore = env;
  std::vector<char*> argv, envp;
  // These pointers refer into argStore and envStore, so neither may change from here until execve.
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0) _exit(127);
    dup2(out, 1);
    dup2(err, 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    execve(program.c_str(), argv.data(), envp.data());
    // Reached only when execve fails; _exit skips the atexit handlers and stream buffers copied
    // from the parent.
    _exit(127);
  }
  ProgramRun run;
  if (pid < 0) return run;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    // On a time-out run.status stays -1, while a child ended by signal 9 from elsewhere gives 128
    // + 9 = 137. The blocking waitpid reaps the killed child.
    if (std::chrono::steady_clock::now() >= end) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.out = ReadWholeFile(outFile);
  run.err = ReadWholeFile(errFile);
  return run;
}

}  // namespace vektest
