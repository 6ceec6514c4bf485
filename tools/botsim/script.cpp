/*
 * Turns script text into a list of turns and matches a caller's words against a turn's heard list.
 * LoadScript reads the file and hands the text to ParseScript, which goes line by line, starts
 * each turn from DefaultTurn and lets ApplyOptions find a setter in the Keys() table for every
 * key=value word. Parsing stops at the first error, and its text grows on the way up: the setter
 * gives the detail, then the key, the line number and the path are put in front.
 */
#include "script.h"

#include <cctype>
#include <charconv>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

namespace botsim {

namespace {

// "\r" counts as a blank so that files with CRLF line ends parse the same; "\n" is left out
// because ParseScript has already split on it.
constexpr std::string_view kSpace = " \t\r";

std::string_view Trim(std::string_view s) {
  size_t b = s.find_first_not_of(kSpace);
  // An all-blank input must leave here, since substr(npos) would throw.
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(kSpace);
  return s.substr(b, e - b + 1);
}

// Splits at runs of blanks.
std::vector<std::string_view> Words(std::string_view s) {
  // The words are views into `s`, so the caller's buffer has to outlive them.
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    i = s.find_first_not_of(kSpace, i);
    if (i == std::string_view::npos) break;
    size_t j = s.find_first_of(kSpace, i);
    if (j == std::string_view::npos) j = s.size();
    out.push_back(s.substr(i, j - i));
    // `j` is the blank after the word, and the next search skips the whole run: in "STT  DTMF" the
    // first word ends at 3 and the second starts at 5.
    i = j;
  }
  return out;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes above 127 can be where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A method or action: printable ASCII without quotes, so that log lines and answers stay plain.
bool IsWord(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s) {
    // Refusing "=" catches a forgotten action: in "INIT bargeIn=N" the second word is reported as
    // a bad action. "*" passes, so it can stand as the method.
    if (c <= ' ' || c > '~' || c == '"' || c == '\\' || c == '|' || c == '=') return false;
  }
  return true;
}

// Accepts only a number that fills the whole of `s` and lies within `lo` and `hi`, both included.
// "12a", an empty value and an int64 overflow all fail, and `out` is then left unchanged.
bool ParseInt(std::string_view s, int64_t lo, int64_t hi, int64_t& out) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v < lo || v > hi) return false;
  out = v;
  return true;
}

using Setter = std::function<bool(std::string_view, Turn&, std::string&)>;

// The pointer to member lets one function build the setters for several string fields. Such a
// setter accepts whatever value it gets.
Setter Text(std::string vek::DataJSON::*field) {
  return [field](std::string_view v, Turn& t, std::string&) {
    t.answer.Data.*field = std::string(v);
    return true;
  };
}

Setter Number(int64_t vek::DataJSON::*field) {
  return [field](std::string_view v, Turn& t, std::string& why) {
    if (ParseInt(v, INT32_MIN, INT32_MAX, t.answer.Data.*field)) return true;
    why = "not a number";
    return false;
  };
}

// Keys must be entered in lower case, because ApplyOptions lowers the word before looking it up.
const std::map<std::string, Setter>& Keys() {
  static const std::map<std::string, Setter> kKeys = {
      {"bargein", Text(&vek::DataJSON::BargeIn)},
      {"recodingfile", Text(&vek::DataJSON::RecodingFile)},
      {"telno", Text(&vek::DataJSON::TelNo)},
      {"uui", Text(&vek::DataJSON::UUI)},
      {"maxdigit", Number(&vek::DataJSON::MaxDigit)},
      {"mindigit", Number(&vek::DataJSON::MinDigit)},
      {"digitterm", Number(&vek::DataJSON::DigitTerm)},
      {"sttmaxtime", Number(&vek::DataJSON::STTMaxTime)},
      {"maxnoinputtime", Number(&vek::DataJSON::MaxNoInputTime)},
      {"resultcode",
       [](std::string_view v, Turn& t, std::string& why) {
         if (ParseInt(v, INT32_MIN, INT32_MAX, t.answer.ResultCode)) return true;
         why = "not a number";
         return false;
       }},
      {"delayms",
       [](std::string_view v, Turn& t, std::string& why) {
         int64_t ms = 0;
         if (!ParseInt(v, 0, kMaxDelay.count(), ms)) {
           why = "must be 0 to " + std::to_string(kMaxDelay.count());
           return false;
         }
         t.delay = std::chrono::milliseconds(ms);
         return true;
       }},
      {"heard",
       [](std::string_view v, Turn& t, std::string& why) {
         t.heard.clear();
         size_t at = 0;
         // Running up to and including v.size() handles the last item, which has no comma after
         // it. "yes,,No" gives "yes" at 0, nothing at 4 and "no" at 5, then stops at 8. A value of
         // only commas leaves the list empty and is refused.
         while (at <= v.size()) {
           size_t comma = v.find(',', at);
           if (comma == std::string_view::npos) comma = v.size();
           if (comma > at) t.heard.push_back(Lower(v.substr(at, comma - at)));
           at = comma + 1;
         }
         if (!t.heard.empty()) return true;
         why = "needs words separated by commas, or *";
         return false;
       }},
      {"status",
       [](std::string_view v, Turn& t, std::string& why) {
         int64_t s = 0;
         if (!ParseInt(v, 200, 599, s)) {
           why = "must be an HTTP status from 200 to 599";
           return false;
         }
         t.httpStatus = static_cast<int>(s);
         return true;
       }},
  };
  return kKeys;
}

}  // namespace

bool Heard(const std::vector<std::string>& words, std::string_view talkText) {
  // Kept in a named string because `said` holds views into it. Only the talk text is lowered here;
  // `words` must be lower case already, as the heard setter makes them.
  const std::string lower = Lower(talkText);
  const std::vector<std::string_view> said = Words(lower);
  for (const std::string& w : words) {
    // Tested before looking at `said`, so "*" matches even when the caller said nothing.
    if (w == "*") return true;
    for (std::string_view s : said) {
      if (s == w) return true;
    }
  }
  return false;
}

namespace {

// Gives the values that hold when a line doesn't set them; options are applied afterwards and so
// win.
Turn DefaultTurn(int line) {
  Turn t;
  t.line = line;
  t.answer.ResultCode = 200;
  t.answer.Data.BargeIn = "N";
  return t;
}

// Applies the key=value words to `t`.
bool ApplyOptions(const std::vector<std::string_view>& words, size_t from, Turn& t,
                  std::string& why) {
  // `from` skips the words before the options: 1 after @final, 2 after a method and action. A key
  // given twice keeps its last value.
  for (size_t i = from; i < words.size(); ++i) {
    std::string_view w = words[i];
    // Splits at the first "=", so a value may contain more of them: "uui=a=b" sets "a=b".
    size_t eq = w.find('=');
    if (eq == std::string_view::npos || eq == 0) {
      why = "expected key=value, got \"" + std::string(w) + "\"";
      return false;
    }
    std::string key = Lower(w.substr(0, eq));
    auto it = Keys().find(key);
    if (it == Keys().end()) {
      why = "unknown key \"" + std::string(w.substr(0, eq)) + "\"";
      return false;
    }
    std::string detail;
    if (!it->second(w.substr(eq + 1), t, detail)) {
      why = std::string(w.substr(0, eq)) + ": " + detail;
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<Script> ParseScript(std::string_view text, std::string& why) {
  if (text.size() > kMaxScriptBytes) {
    why = "script larger than " + std::to_string(kMaxScriptBytes) + " bytes";
    return std::nullopt;
  }
  Script script;
  script.final = DefaultTurn(0);
  script.final.expect = std::string(kAnyMethod);
  script.final.answer.Action = "END";
  script.final.answer.AnnounceMents = "Goodbye.";
  bool finalSeen = false;

  int lineNo = 0;
  size_t pos = 0;
  // When the text ends in a newline, one more pass sees an empty line at pos == size and skips it.
  // Without a final newline, pos becomes size + 1 and the loop ends.
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    ++lineNo;
    // Returns nullopt, so "return fail(...)" both sets `why` and leaves ParseScript.
    auto fail = [&](const std::string& what) {
      why = "line " + std::to_string(lineNo) + ": " + what;
      return std::nullopt;
    };

    std::string_view body = Trim(line);
    if (body.empty() || body.front() == '#') continue;
    std::string_view head = body;
    std::string_view announcement;
    if (size_t bar = body.find('|'); bar != std::string_view::npos) {
      head = body.substr(0, bar);
      announcement = Trim(body.substr(bar + 1));
    }
    auto words = Words(head);
    if (words.empty()) return fail("missing method before \"|\"");

    // Has to precede the "@" check below, which refuses every other directive. The line may stand
    // anywhere and doesn't count as a turn.
    if (words[0] == "@final") {
      if (finalSeen) return fail("second @final line");
      finalSeen = true;
      Turn t = DefaultTurn(lineNo);
      t.expect = std::string(kAnyMethod);
      t.answer.Action = "END";
      t.answer.AnnounceMents = std::string(announcement);
      std::string detail;
      if (!ApplyOptions(words, 1, t, detail)) return fail(detail);
      script.final = std::move(t);
      continue;
    }
    if (words[0].front() == '@') return fail("unknown directive \"" + std::string(words[0]) + "\"");
    if (!IsWord(words[0])) return fail("bad method \"" + std::string(words[0]) + "\"");
    if (words.size() < 2) return fail("missing action after the method");
    if (!IsWord(words[1])) return fail("bad action \"" + std::string(words[1]) + "\"");
    if (script.turns.size() >= kMaxTurns)
      return fail("more than " + std::to_string(kMaxTurns) + " turns");

    Turn t = DefaultTurn(lineNo);
    t.expect = std::string(words[0]);
    t.answer.Action = std::string(words[1]);
    t.answer.AnnounceMents = std::string(announcement);
    std::string detail;
    if (!ApplyOptions(words, 2, t, detail)) return fail(detail);
    script.turns.push_back(std::move(t));
  }
  if (script.turns.empty()) {
    why = "script has no turns";
    return std::nullopt;
  }
  return script;
}

std::optional<Script> LoadScript(const std::string& path, std::string& why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = "cannot open " + path;
    return std::nullopt;
  }
  std::string text;
  // One byte more than allowed is read so that ParseScript can tell a file at the limit (1048576
  // bytes, accepted) from a longer one (refused) without loading all of it.
  text.resize(kMaxScriptBytes + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer sets eofbit and failbit, which is the normal case here, so only
  // badbit counts as a read error.
  if (in.bad()) {
    why = "cannot read " + path;
    return std::nullopt;
  }
  text.resize(static_cast<size_t>(in.gcount()));
  auto script = ParseScript(text, why);
  if (!script) why = path + ": " + why;
  return script;
}

}  // namespace botsim
