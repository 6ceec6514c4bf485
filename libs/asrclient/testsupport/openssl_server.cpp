/*
 * Drives an `openssl s_server` child through two pipes, one feeding its input and one collecting
 * its output and errors. A reader thread appends what the child prints to a buffer guarded by the
 * mutex and wakes the waiters, which search that buffer for text. Startup uses the same path to
 * learn the port, and stopping ends the child first so that the reader sees end of file.
 */
#include "openssl_server.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace asrtest {

bool OpensslServer::available() { return system("openssl version > /dev/null 2>&1") == 0; }

OpensslServer::~OpensslServer() { stop(); }

bool OpensslServer::start(const Config& config, std::string* error) {
  // Port 0 lets the system choose a free port, and -naccept 1 makes the server exit after one
  // connection.
  std::vector<std::string> args = {"openssl",     "s_server", "-accept",
                                   "127.0.0.1:0", "-naccept", "1"};
  if (config.noCert) {
    // OpenSSL's default security level rules out ciphers without authentication, hence SECLEVEL=0.
    args.insert(args.end(), {"-nocert", "-tls1_2", "-cipher", "aNULL:@SECLEVEL=0"});
  } else {
    args.insert(args.end(), {"-cert", config.cert, "-key", config.key});
  }
  args.insert(args.end(), config.extraArgs.begin(), config.extraArgs.end());

  int in[2], out[2];
  // Close-on-exec keeps the original pipe ends out of the executed program; the dup2 copies below
  // do not inherit the flag and survive.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    *error = "pipe failed";
    return false;
  }
  // Built before fork: the child of a threaded process must not allocate.
  std::vector<char*> argv;
  for (std::string& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // The parent must drop the child's ends: while it held out[1], the reader would never get end of
  // file.
  close(in[0]);
  close(out[1]);
  inFd_ = in[1];
  outFd_ = out[0];
  if (pid_ < 0) {
    *error = "fork failed";
    return false;
  }
  reader_ = std::thread([this] { drain(); });

  // s_server announces the port it bound: "ACCEPT 127.0.0.1:<port>".
  const std::string announce = "ACCEPT 127.0.0.1:";
  std::unique_lock<std::mutex> lock(mu_);
  // Waits for the newline as well, since a read may stop inside the number: port 43210 could first
  // appear as 432.
  auto listening = [&] {
    const size_t at = output_.find(announce);
    return at != std::string::npos && output_.find('\n', at) != std::string::npos;
  };
  cv_.wait_for(lock, std::chrono::seconds(10),
               [&] { return listening() || output_.find("error") != std::string::npos; });
  if (!listening()) {
    *error = "s_server did not start: " + output_;
    return false;
  }
  port_ = static_cast<uint16_t>(atoi(output_.c_str() + output_.find(announce) + announce.size()));
  return port_ != 0;
}

void OpensslServer::drain() {
  char buf[4096];
  for (;;) {
    const ssize_t n = read(outFd_, buf, sizeof buf);
    if (n <= 0) {
      break;
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      output_.append(buf, static_cast<size_t>(n));
    }
    cv_.notify_all();
  }
}

void OpensslServer::send(const std::string& bytes) {
  if (inFd_ < 0) {
    return;
  }
  // s_server may have gone already: keep the SIGPIPE of that write from ending the test.
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  // SIGPIPE from a write goes to the writing thread, so blocking it here is enough. After a failed
  // write, the zero-timeout sigtimedwait takes the pending signal, which would otherwise be
  // delivered once the old mask returns.
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  const ssize_t n = write(inFd_, bytes.data(), bytes.size());
  if (n < 0) {
    const timespec zero{0, 0};
    sigtimedwait(&pipeSet, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void OpensslServer::closeInput() {
  if (inFd_ >= 0) {
    close(inFd_);
    inFd_ = -1;
  }
}

bool OpensslServer::waitForOutput(const std::string& text) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::seconds(5),
                      [&] { return output_.find(text) != std::string::npos; });
}

std::string OpensslServer::output() const {
  std::lock_guard<std::mutex> lock(mu_);
  return output_;
}

// The order matters: the child's exit closes its end of the output pipe, which ends the reader's
// blocking read, so join can return. Only then is outFd_ closed, as the reader uses it until it
// finishes. Reset fields make a second call harmless, including the destructor's.
void OpensslServer::stop() {
  closeInput();
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  if (reader_.joinable()) {
    reader_.join();
  }
  if (outFd_ >= 0) {
    close(outFd_);
    outFd_ = -1;
  }
}

}  // namespace asrtest
