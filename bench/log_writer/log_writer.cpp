// log_writer: N threads log INFO lines at a paced total rate into a real log file; prints the
// time each logging call took (median, p99, p99.9, max) and the lines that reached the file.
// With --kill-after-ms, the logging runs in a child that is killed with SIGKILL; the lines it had
// logged (counted in shared memory) against those in its file say how much of the latest logging
// a kill loses.
//
//   log_writer [--threads 8] [--rate 100000] [--seconds 5] [--kill-after-ms 0]
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "veklog/veklog.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  int threads = 8;
  int rate = 100000;  // lines per second, all threads together
  double seconds = 5;
  int killAfterMs = 0;
};

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    const char* v = argv[i + 1];
    if (k == "--threads") {
      o.threads = std::max(1, std::atoi(v));
    } else if (k == "--rate") {
      o.rate = std::max(1, std::atoi(v));
    } else if (k == "--seconds") {
      o.seconds = std::atof(v);
    } else if (k == "--kill-after-ms") {
      o.killAfterMs = std::atoi(v);
    } else {
      std::fprintf(stderr, "unknown option %s\n", k.c_str());
      std::exit(2);
    }
  }
  return o;
}

// Logs from every thread at the paced rate until `end`; each call's time in ns per thread.
std::vector<std::vector<uint32_t>> LogPaced(vek::VekLog& log, const Options& o,
                                            Clock::time_point end, std::atomic<uint64_t>* logged) {
  std::vector<std::vector<uint32_t>> times(static_cast<size_t>(o.threads));
  std::vector<std::thread> threads;
  const auto interval = std::chrono::nanoseconds(1'000'000'000LL * o.threads / o.rate);
  for (int t = 0; t < o.threads; ++t) {
    threads.emplace_back([&, t] {
      auto& mine = times[static_cast<size_t>(t)];
      auto next = Clock::now() + interval * t / o.threads;
      for (uint64_t i = 0; next < end; ++i, next += interval) {
        std::this_thread::sleep_until(next);
        const auto start = Clock::now();
        // A line of the size and shape of a call's lines.
        log.Printf(vek::LOG_LEVEL_INFO, t,
                   "Call Started - Station: {} Agent: agent{} Tel: {} seq {}", 1000 + t, t,
                   "01012345678", i);
        mine.push_back(static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()));
        if (logged != nullptr) logged->fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  for (auto& th : threads) th.join();
  return times;
}

uint64_t CountLines(const std::filesystem::path& dir) {
  uint64_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(e.path());
    std::string line;
    while (std::getline(in, line)) ++n;
  }
  return n;
}

std::unique_ptr<vek::VekLog> OpenLog(const std::filesystem::path& dir, vek::LogConfig& conf) {
  conf.Rotate = vek::LogRotation("1000", "10", "YES");
  auto [log, err] =
      vek::VekLog::Open(&conf, vek::LOG_LEVEL_INFO, vek::LOG_OUTPUT_FILE, dir.string(), 0);
  if (err) {
    std::fprintf(stderr, "log: %s\n", err.Text().c_str());
    std::exit(1);
  }
  return std::move(log);
}

int Kill(const Options& o, const std::filesystem::path& dir) {
  auto* logged = static_cast<std::atomic<uint64_t>*>(mmap(nullptr, sizeof(std::atomic<uint64_t>),
                                                          PROT_READ | PROT_WRITE,
                                                          MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  new (logged) std::atomic<uint64_t>(0);
  pid_t child = fork();
  if (child == 0) {
    vek::LogConfig conf;
    auto log = OpenLog(dir, conf);
    LogPaced(*log, o, Clock::now() + std::chrono::hours(1), logged);
    _exit(0);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(o.killAfterMs));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  const uint64_t sent = logged->load();
  const uint64_t inFile = CountLines(dir);
  const uint64_t lost = sent > inFile ? sent - inFile : 0;
  std::printf(
      "kill after %d ms: %llu lines logged, %llu in the file, %llu lost = %.2f ms of logging\n",
      o.killAfterMs, static_cast<unsigned long long>(sent), static_cast<unsigned long long>(inFile),
      static_cast<unsigned long long>(lost), 1000.0 * static_cast<double>(lost) / o.rate);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  const auto dir =
      std::filesystem::temp_directory_path() / ("log_writer." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  int status = 0;
  if (o.killAfterMs > 0) {
    status = Kill(o, dir);
  } else {
    vek::LogConfig conf;
    auto log = OpenLog(dir, conf);
    const auto start = Clock::now();
    auto times = LogPaced(*log, o,
                          start + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(o.seconds)),
                          nullptr);
    log->Flush();
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<uint32_t> all;
    for (auto& t : times) all.insert(all.end(), t.begin(), t.end());
    std::sort(all.begin(), all.end());
    auto at = [&](double q) {
      return all.empty()
                 ? 0.0
                 : all[std::min(all.size() - 1, static_cast<size_t>(q * all.size()))] / 1000.0;
    };
    std::printf(
        "%d threads, %.0f lines/s for %.1f s: logging call median %.2f us, p99 %.2f us, "
        "p99.9 %.2f us, max %.1f us; %zu lines logged, %llu in the file\n",
        o.threads, all.size() / took, took, at(0.5), at(0.99), at(0.999),
        all.empty() ? 0.0 : all.back() / 1000.0, all.size(),
        static_cast<unsigned long long>(CountLines(dir)));
  }
  std::filesystem::remove_all(dir);
  return status;
}
