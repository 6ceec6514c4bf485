// espeak-ng in worker processes: parallel speech, and a worker that dies.
#include "tts/espeak_pool.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <thread>

namespace vek::tts {
namespace {

using namespace std::chrono_literals;

// The worker program of this build tree.
const bool kWorkerNamed = ::setenv("VEK_ESPEAK_WORKER", VEK_ESPEAK_WORKER_BUILD_PATH, 0) == 0;

EspeakPool& Pool() {
  EXPECT_TRUE(kWorkerNamed);
  EspeakPool* pool = SharedEspeakPool();
  EXPECT_NE(pool, nullptr) << "the worker program was not found";
  return *pool;
}

TEST(EspeakPool, WorkersSpeakLikeTheProcessItself) {
  const std::string text = "Hello, thank you for calling.";
  NativeSpeech inProcess = SpeakNative("en", text);
  ASSERT_EQ(inProcess.error, "");
  std::vector<std::future<NativeSpeech>> spoken;
  for (int i = 0; i < 4; ++i) {
    spoken.push_back(std::async(std::launch::async, [&] { return Pool().Speak("en", text); }));
  }
  for (auto& f : spoken) {
    NativeSpeech s = f.get();
    EXPECT_EQ(s.error, "");
    EXPECT_EQ(s.rate, inProcess.rate);
    // The same speech (espeak-ng's state of earlier texts may shift it by a few samples).
    EXPECT_NEAR(static_cast<double>(s.samples.size()),
                static_cast<double>(inProcess.samples.size()), inProcess.samples.size() * 0.05);
  }
  EXPECT_NE(Pool().Speak("no-such-voice", text).error, "");  // the worker's own failure
}

TEST(EspeakPool, AWorkerThatDiesFailsItsRequestAndIsReplaced) {
  // Killed while speaking: that request fails cleanly.
  std::string longText;
  for (int i = 0; i < 200; ++i) longText += "This announcement is long. ";
  auto speaking = std::async(std::launch::async, [&] { return Pool().Speak("en", longText); });
  std::vector<pid_t> busy;
  for (int i = 0; i < 2000 && busy.empty(); ++i) {
    busy = Pool().WorkerPids(true);
    if (busy.empty()) std::this_thread::sleep_for(1ms);
  }
  ASSERT_FALSE(busy.empty());
  ::kill(busy[0], SIGKILL);
  NativeSpeech failed = speaking.get();
  EXPECT_NE(failed.error, "");
  EXPECT_TRUE(failed.samples.empty());

  // Killed while idle: noticed before the next text is given to it.
  for (pid_t pid : Pool().WorkerPids()) ::kill(pid, SIGKILL);
  std::this_thread::sleep_for(20ms);
  std::vector<pid_t> before = Pool().WorkerPids();
  for (int i = 0; i < 3; ++i) {
    NativeSpeech s = Pool().Speak("en", "Still here.");
    EXPECT_EQ(s.error, "");
    EXPECT_FALSE(s.samples.empty());
  }
  std::vector<pid_t> after = Pool().WorkerPids();
  EXPECT_TRUE(std::any_of(after.begin(), after.end(), [&](pid_t pid) {
    return std::find(before.begin(), before.end(), pid) == before.end();
  })) << "a new worker took the dead one's place";
}

TEST(EspeakPool, AWorkerHoldsNoneOfTheServicesDescriptors) {
  // A descriptor the service opened without close-on-exec, as libraries do with their sockets:
  // once the service closes it, its peer sees the end, whatever worker started meanwhile.
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  EspeakPool pool(VEK_ESPEAK_WORKER_BUILD_PATH, 1);
  NativeSpeech spoken = pool.Speak("en", "Hello.");  // its worker starts with the pipe open
  ASSERT_EQ(spoken.error, "");
  ::close(pipeFds[1]);
  pollfd end{pipeFds[0], POLLIN, 0};
  ASSERT_EQ(::poll(&end, 1, 10000), 1) << "a worker still holds the pipe's writing end";
  char byte = 0;
  EXPECT_EQ(::read(pipeFds[0], &byte, 1), 0);
  ::close(pipeFds[0]);
}

}  // namespace
}  // namespace vek::tts
