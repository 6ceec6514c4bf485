/*
 * Reads command-line options from a table that maps each name to a reader. The declaring methods
 * fill the table; Flag, Text and Texts just wrap their target in a reader, so Parse treats all
 * kinds alike. Targets are held by pointer and must outlive the parsing. Parse stops at the first
 * mistake, and what earlier arguments stored by then stays stored.
 */
#include "vekcli/option_parser.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace vek::cli {

// from_chars takes neither leading blanks nor a plus sign and reports overflow through `ec`. It
// stops at the first foreign character, so "80x" reads 80 but fails because `end` is not the end
// of the text.
std::optional<long long> ToInteger(std::string_view text, long long min, long long max) {
  long long n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n < min || n > max) {
    return std::nullopt;
  }
  return n;
}

std::optional<double> ToNumber(std::string_view text, double min, double max) {
  // strtod wants a terminated string; the values of a command line are short.
  std::string copy(text);
  char* end = nullptr;
  double v = std::strtod(copy.c_str(), &end);
  // The isfinite test is needed besides the range: NaN compares false with both bounds and would
  // otherwise pass.
  if (copy.empty() || end != copy.c_str() + copy.size() || !std::isfinite(v) || v < min ||
      v > max) {
    return std::nullopt;
  }
  return v;
}

OptionParser& OptionParser::Flag(std::string name, bool* on) {
  return Flag(std::move(name), [on] { *on = true; });
}

OptionParser& OptionParser::Flag(std::string name, std::function<void()> then) {
  // Declaring a name a second time replaces the earlier option.
  options_[std::move(name)] = Option{false, [then = std::move(then)](const std::string&) {
                                       then();
                                       return std::string();
                                     }};
  return *this;
}

OptionParser& OptionParser::Text(std::string name, std::string* out) {
  return Value(std::move(name), [out](const std::string& value) {
    *out = value;
    return std::string();
  });
}

OptionParser& OptionParser::Texts(std::string name, std::vector<std::string>* out) {
  return Value(std::move(name), [out](const std::string& value) {
    out->push_back(value);
    return std::string();
  });
}

OptionParser& OptionParser::Value(std::string name, Reader read) {
  options_[std::move(name)] = Option{true, std::move(read)};
  return *this;
}

std::string OptionParser::BadValue(const std::string& name, const std::string& value, long long min,
                                   long long max) {
  return "bad value for " + name + ": " + value + " (" + std::to_string(min) + " to " +
         std::to_string(max) + ")";
}

std::string OptionParser::Parse(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> value;
    // Only a name starting with "--" is split, and at its first "=": "--host=a=b" gives the value
    // "a=b", while "-h=1" stays whole and is unknown.
    if (size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    if (name == "--help" || name == "-h") {
      help_ = true;
      continue;
    }
    auto option = options_.find(name);
    if (option == options_.end()) return "unknown option " + name;
    // Noted before the value is read, so Given is true even for an option whose value turns out to
    // be bad.
    given_.insert(name);
    if (!option->second.takesValue) {
      if (value) return name + " takes no value";
      value.emplace();
    } else if (!value) {
      // "--port=" does not come here: it has a value, the empty text, and its reader judges that.
      if (i + 1 >= args.size()) return name + " needs a value";
      value = args[++i];
    }
    if (std::string problem = option->second.read(*value); !problem.empty()) return problem;
  }
  return "";
}

std::optional<int> ParseCommandLine(int argc, char** argv, const Program& program,
                                    OptionParser& options) {
  // Looks at all arguments first, so "--host --help" prints the usage instead of taking "--help"
  // as the host.
  if (auto status = StandardOptions(argc, argv, program)) return status;
  // With argc 0 there is no program name to skip, and the range must start at argv itself to stay
  // empty.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (std::string problem = options.Parse(args); !problem.empty()) {
    return UsageError(program, problem);
  }
  return std::nullopt;
}

}  // namespace vek::cli
