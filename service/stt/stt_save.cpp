// Stores an utterance as a raw PCM file for auditing.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "stt/stt.h"
#include "vekconf/vekconf.h"
#include "veklog/veklog.h"
#include "vekutil/stacktrace.h"

namespace vek {

namespace {

// "[1 2 3]": the bytes of a text as the PANIC line shows them.
std::string BytesText(std::string_view s) {
  std::string out = "[";
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i) out += ' ';
    out += std::to_string(static_cast<unsigned char>(s[i]));
  }
  return out + "]";
}

// Makes `dir` and its missing parents with mode 0777 (before the process mask).
std::string MakeDirs(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return "mkdir " + dir + ": " + ec.message();
  return "";
}

std::string WriteFile(const std::string& path, std::span<const uint8_t> data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return "open " + path + ": " + std::strerror(errno);
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::string why = "write " + path + ": " + std::strerror(errno);
      ::close(fd);
      return why;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return "close " + path + ": " + std::strerror(errno);
  return "";
}

}  // namespace

std::string STT::Save(std::string_view prefix, std::string_view dir) const {
  if (!options_.saveVoice) return "";
  if (dir.empty()) {
    VekLog& log = Log();
    if (LOG_LEVEL_WARN >= log.Level) {
      log.Printf(LOG_LEVEL_WARN, -1, "PANIC! [{}] {}|{}|{}", "voice directory is empty", dir,
                 BytesText(dir), StackTrace());
    }
    return "";
  }

  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  const std::string date =
      fmt::format("{}{:02d}{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  const std::string dated = fmt::format("{}/{}", dir, date);
  const int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  // With a trailing "/" the date starts the file name inside `dir`; otherwise it is a folder.
  const std::string path = dir.back() == '/' ? fmt::format("{}{}{}.pcm", dated, prefix, nanos)
                                             : fmt::format("{}/{}{}.pcm", dated, prefix, nanos);

  const std::string parent = std::filesystem::path(path).parent_path().string();
  if (std::string why = MakeDirs(parent); !why.empty()) {
    VEKERRMakeDir->PrintWithCaller(0);
    fmt::print(stdout, "Make Dir Error : {}\n", why);
    std::fflush(stdout);
  }

  if (std::string why = WriteFile(path, Utterance()); !why.empty()) {
    Log().Printf(LOG_LEVEL_ERROR, -1, " Write STT File Error - {} \n", why);
    fmt::print(stdout, "File Write Error : {} \n", why);
    std::fflush(stdout);
    return "";  // no file to name in the result lines
  }
  return path;
}

}  // namespace vek
