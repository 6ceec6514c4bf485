#include "vekcli/stop_signals.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>

namespace vek::cli {
namespace {

bool Blocked(int sig) {
  sigset_t now;
  pthread_sigmask(SIG_BLOCK, nullptr, &now);
  return sigismember(&now, sig) == 1;
}

// The signals wait for Wait(), in the thread that made the StopSignals and in threads started
// after it; a write to a closed pipe does not end the process.
TEST(StopSignals, TakesTheStopSignalsAndIgnoresBrokenPipes) {
  StopSignals stop({SIGUSR1});
  EXPECT_TRUE(Blocked(SIGTERM));
  EXPECT_TRUE(Blocked(SIGINT));
  EXPECT_TRUE(Blocked(SIGUSR1));
  bool blockedInThread = false;
  std::thread later([&] { blockedInThread = Blocked(SIGTERM) && Blocked(SIGUSR1); });
  later.join();
  EXPECT_TRUE(blockedInThread);

  raise(SIGPIPE);  // ignored: the test goes on
  raise(SIGUSR1);
  EXPECT_EQ(stop.Wait(), SIGUSR1);
  raise(SIGTERM);
  EXPECT_EQ(stop.Wait(), SIGTERM);
}

}  // namespace
}  // namespace vek::cli
