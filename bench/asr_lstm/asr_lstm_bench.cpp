// ASR_SVC_LSTM against sclite (Debian package sctk) on the same reference/hypothesis pairs of
// 1,000, 10,000 and 50,000 words (about 10% of the words edited), one run each. Each run is a
// child process, so its wall time and peak resident memory (ru_maxrss) are its own.
//
//   asr_lstm_bench [sizes...]            e.g. asr_lstm_bench 1000 10000
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "asrclient.h"

namespace {

struct Run {
  double seconds = 0;
  long peakKb = 0;
  int status = -1;
};

std::pair<std::string, std::string> makePair(size_t words) {
  std::mt19937 rng(static_cast<unsigned>(words));
  std::vector<std::string> vocabulary;
  for (int i = 0; i < 500; ++i) {
    vocabulary.push_back("w" + std::to_string(i));
  }
  auto pick = [&] { return vocabulary[rng() % vocabulary.size()]; };
  std::string ref;
  std::string hyp;
  for (size_t i = 0; i < words; ++i) {
    const std::string w = pick();
    ref += (ref.empty() ? "" : " ") + w;
    switch (rng() % 30) {
      case 0:
        break;  // deletion
      case 1:
        hyp += (hyp.empty() ? "" : " ") + pick();  // substitution
        break;
      case 2:
        hyp += (hyp.empty() ? "" : " ") + w + " " + pick();  // insertion
        break;
      default:
        hyp += (hyp.empty() ? "" : " ") + w;
    }
  }
  return {ref, hyp};
}

// Runs `child` in a child process and measures it.
template <typename F>
Run measure(F child) {
  fflush(stdout);  // the child must not print the parent's buffered lines again
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    _exit(child());
  }
  Run run;
  struct rusage usage {};
  int status = 0;
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) {
    return run;
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peakKb = usage.ru_maxrss;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

const char* sclitePath() {
  for (const char* candidate : {"/usr/bin/sclite", "/usr/lib/sctk/bin/sclite"}) {
    if (access(candidate, X_OK) == 0) {
      return candidate;
    }
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes = {1000, 10000, 50000};
  if (argc > 1) {
    sizes.clear();
    for (int i = 1; i < argc; ++i) {
      sizes.push_back(static_cast<size_t>(atol(argv[i])));
    }
  }
  const char* sclite = sclitePath();
  std::string pattern = (std::filesystem::temp_directory_path() / "asr-lstm-bench-XXXXXX").string();
  const char* dir = mkdtemp(pattern.data());
  if (dir == nullptr) {
    perror("mkdtemp");
    return 1;
  }
  printf(
      "| words | ASR_SVC_LSTM time | ASR_SVC_LSTM peak RSS | sclite time | sclite peak RSS |"
      " distance |\n|---|---|---|---|---|---|\n");
  for (size_t words : sizes) {
    const auto [ref, hyp] = makePair(words);
    int64_t distance = -1;
    // The child writes the distance to a file for the table.
    const std::string out = std::string(dir) + "/distance";
    const Run ours = measure([&] {
      if (freopen("/dev/null", "w", stdout) == nullptr) {
        return 2;
      }
      LVCSR_DATA_LSTM in{0, ref.c_str(), 0, hyp.c_str(), CHAR_SET_UTF8, WORD_USED_ON};
      LVCSR_LSTM_RESULT r{};
      if (ASR_SVC_LSTM(&in, &r) != LVCSR_SUCCESS) {
        return 1;
      }
      std::ofstream(out) << r.pLstmSummary.nDistance;
      ASR_SVC_LSTM_FREE(&in, &r);
      return 0;
    });
    std::ifstream(out) >> distance;
    Run theirs;
    if (sclite != nullptr) {
      const std::string refFile = std::string(dir) + "/ref.trn";
      const std::string hypFile = std::string(dir) + "/hyp.trn";
      std::ofstream(refFile) << ref << " (bench_1)\n";
      std::ofstream(hypFile) << hyp << " (bench_1)\n";
      theirs = measure([&] {
        if (freopen("/dev/null", "w", stdout) == nullptr ||
            freopen("/dev/null", "w", stderr) == nullptr) {
          return 2;
        }
        // sclite's matrix grows with the product of the lengths: bound it so that a long pair
        // cannot take the machine (10 minutes, 16 GB of address space).
        alarm(600);
        const struct rlimit space = {16UL << 30, 16UL << 30};
        setrlimit(RLIMIT_AS, &space);
        execl(sclite, "sclite", "-r", refFile.c_str(), "trn", "-h", hypFile.c_str(), "trn", "-i",
              "spu_id", "-s", "-o", "sum", "-f", "0", static_cast<char*>(nullptr));
        return 127;
      });
    }
    auto cell = [](const Run& r, bool time) {
      char text[64];
      if (r.status != 0) {
        snprintf(text, sizeof text, r.status == 128 + SIGALRM ? "over 600 s" : "failed (%d)",
                 r.status);
      } else if (time) {
        snprintf(text, sizeof text, "%.3f s", r.seconds);
      } else {
        snprintf(text, sizeof text, "%.1f MB", static_cast<double>(r.peakKb) / 1024.0);
      }
      return std::string(text);
    };
    printf("| %zu | %s | %s | %s | %s | %lld |\n", words, cell(ours, true).c_str(),
           cell(ours, false).c_str(), sclite ? cell(theirs, true).c_str() : "no sclite",
           sclite ? cell(theirs, false).c_str() : "-", static_cast<long long>(distance));
    fflush(stdout);
  }
  std::string cleanup = std::string("rm -rf ") + dir;
  return system(cleanup.c_str()) == 0 ? 0 : 1;
}
