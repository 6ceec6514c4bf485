#include "vekutil/stacktrace.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>
#include <string_view>

namespace vek {
namespace {

// "module(mangled+0x1f) [0x...]" -> "module(demangled+0x1f) [0x...]".
std::string DemangleFrame(std::string_view frame) {
  auto open = frame.find('(');
  auto plus = frame.find('+', open == std::string_view::npos ? 0 : open);
  // A frame without a symbol name, such as "module(+0x1f)", has nothing to demangle and is
  // returned unchanged.
  if (open == std::string_view::npos || plus == std::string_view::npos || plus == open + 1) {
    return std::string(frame);
  }
  std::string mangled(frame.substr(open + 1, plus - open - 1));
  int status = 0;
  // The demangler allocates its result with malloc, hence std::free as the deleter.
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), std::free);
  if (status != 0 || !name) return std::string(frame);
  std::string out(frame.substr(0, open + 1));
  out += name.get();
  out += frame.substr(plus);
  return out;
}

}  // namespace

std::string StackTrace() {
  constexpr int kMaxFrames = 48;
  void* frames[kMaxFrames];
  int n = backtrace(frames, kMaxFrames);
  // The strings share one block with the pointer array, so just the array is freed. A null result
  // prints "?" for each frame.
  std::unique_ptr<char*, void (*)(void*)> symbols(backtrace_symbols(frames, n), std::free);
  std::string out;
  // Frame 0 is this function.
  for (int i = 1; i < n; ++i) {
    out += "\t";
    out += symbols ? DemangleFrame(symbols.get()[i]) : std::string("?");
    out += "\n";
  }
  return out;
}

}  // namespace vek
