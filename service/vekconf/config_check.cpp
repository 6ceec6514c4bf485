/*
 * Checks a configuration text without starting the service and lists what is wrong with line and
 * column. Checker parses a copy of the text, walks the tree against ConfigSchema to judge each
 * attribute and text, then applies the rules that involve several elements and sorts the findings
 * by position. A syntax error or a wrong root element ends the check early. If no error was found,
 * CheckConfigText also hands the text to ParseConfig and reports its refusal. StartupWarnings is
 * separate: it judges a VekConfig that has already been read.
 */
#include "vekconf/config_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include <pugixml.hpp>
#include <set>
#include <sstream>

#include "vekconf/config_defaults.h"
#include "vekconf/config_reader.h"
#include "vekconf/config_schema.h"
#include "vekconf/config_values.h"
#include "vekconf/vekconf.h"

namespace vek {

namespace {

using Severity = ConfigProblem::Severity;
using K = ConfigValueKind;

// The default, 1:1, is what a finding about an empty file shows.
struct Position {
  int line = 1;
  int column = 1;
};

// Line and column (both from 1) of a byte offset of the document.
class LineIndex {
 public:
  // Holds the offset at which each line starts. The first entry, 0, is there even for an empty
  // text, and At depends on it.
  explicit LineIndex(const std::string& text) {
    starts_.push_back(0);
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') starts_.push_back(i + 1);
    }
  }
  Position At(size_t offset) const {
    auto next = std::upper_bound(starts_.begin(), starts_.end(), offset);
    size_t line = static_cast<size_t>(next - starts_.begin());
    return {static_cast<int>(line), static_cast<int>(offset - starts_[line - 1] + 1)};
  }

 private:
  std::vector<size_t> starts_;
};

std::string Join(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// Ends with a blank, so that callers can put "known: ..." straight after it, and is empty when no
// name is near enough.
std::string Suggest(std::string_view name, const std::vector<std::string>& known) {
  std::string near = NearestName(name, known);
  return near.empty() ? std::string() : "did you mean " + near + "? ";
}

// Why `dir` cannot serve as a directory the service writes into, or nothing. Nothing is made.
std::optional<std::string> DirectoryProblem(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return dir.string() + " is not a directory";
    // Creating a file in a directory needs both write and search permission, so both are asked
    // for.
    if (access(dir.c_str(), W_OK | X_OK) != 0) {
      return dir.string() + " cannot be written: " + std::strerror(errno);
    }
    return std::nullopt;
  }
  // ENOENT and ENOTDIR mean that the path is not there yet; the climb below then finds either a
  // directory to build on or the file in the way. Other errors leave the question open and are
  // reported as they are.
  if (errno != ENOENT && errno != ENOTDIR) {
    return dir.string() + " cannot be looked at: " + std::strerror(errno);
  }
  // Made at start-up with its missing parents: the nearest existing one must let it.
  for (fs::path up = dir.parent_path(); !up.empty(); up = up.parent_path()) {
    if (stat(up.c_str(), &st) != 0) {
      // The parent of "/" is "/" itself, so without the second condition a failing root would keep
      // the loop going for ever.
      if (errno == ENOENT && up != up.parent_path()) continue;
      if (errno == ENOTDIR) continue;  // a file further up: said where it is found
      return dir.string() + " cannot be made: " + up.string() + ": " + std::strerror(errno);
    }
    if (!S_ISDIR(st.st_mode)) {
      return dir.string() + " cannot be made: " + up.string() + ": " + std::strerror(ENOTDIR);
    }
    // The first parent that exists decides. For /a/b/c where only /a exists, /a/b is skipped and
    // /a must allow a new entry.
    if (access(up.c_str(), W_OK | X_OK) != 0) {
      return dir.string() + " cannot be made: " + up.string() + ": " + std::strerror(errno);
    }
    return std::nullopt;
  }
  // Reached when a relative path runs out of parents, as "logs" does at once: there is no
  // directory to judge, so no problem is named.
  return std::nullopt;
}

// The open tags at `end` of `text`, outermost first, each with its offset: names the elements of
// an XML syntax error. Comments, declarations and CDATA are stepped over.
std::vector<std::pair<std::string, size_t>> OpenTagsBefore(const std::string& text, size_t end) {
  // Used as a stack: a start tag is pushed and an end tag removes the top one without comparing
  // names. What remains at `end` is still open: "<A><B></B><C>" leaves A and C.
  std::vector<std::pair<std::string, size_t>> open;
  // Gives the offset just past the mark, or `end` when the mark is missing, so an unclosed comment
  // ends the scan.
  auto skipTo = [&](size_t from, const char* mark) {
    size_t at = text.find(mark, from);
    return at == std::string::npos ? end : at + std::strlen(mark);
  };
  // XML's name characters (any byte of a multi-byte UTF-8 character counts as a letter): a "<"
  // that no name start follows opens no element, and a name ends where they end.
  auto nameStart = [](unsigned char c) {
    return std::isalpha(c) || c == '_' || c == ':' || c >= 0x80;
  };
  auto nameChar = [&](unsigned char c) {
    return nameStart(c) || std::isdigit(c) || c == '-' || c == '.';
  };
  auto nameAt = [&](size_t from) {
    size_t to = from;
    while (to < end && nameChar(static_cast<unsigned char>(text[to]))) ++to;
    return text.substr(from, to - from);
  };
  for (size_t i = 0; i < end;) {
    if (text[i] != '<') {
      ++i;
      continue;
    }
    // Comments and CDATA must be tried before the plain "<!", which would stop at the first ">"
    // inside them and take their contents for tags.
    if (text.compare(i, 4, "<!--") == 0) {
      i = skipTo(i + 4, "-->");
    } else if (text.compare(i, 9, "<![CDATA[") == 0) {
      i = skipTo(i + 9, "]]>");
    } else if (text.compare(i, 2, "<?") == 0) {
      i = skipTo(i + 2, "?>");
    } else if (text.compare(i, 2, "<!") == 0) {
      i = skipTo(i + 2, ">");
    } else if (text.compare(i, 2, "</") == 0) {
      // A stray end tag may come with nothing open, and pop_back on an empty vector is undefined.
      if (!open.empty()) open.pop_back();
      i = skipTo(i + 2, ">");
    } else if (i + 1 >= end || !nameStart(static_cast<unsigned char>(text[i + 1]))) {
      ++i;  // not a tag (the parser's syntax error says so)
    } else {
      std::string name = nameAt(i + 1);
      size_t j = i + 1;
      // Holds the quote character while inside an attribute value, so that the ">" in <A x="a>b">
      // does not end the tag.
      char quote = 0;
      for (; j < end; ++j) {
        if (quote) {
          if (text[j] == quote) quote = 0;
        } else if (text[j] == '"' || text[j] == '\'') {
          quote = text[j];
        } else if (text[j] == '>') {
          break;
        }
      }
      if (j >= end) {  // the tag itself is cut
        open.emplace_back(name, i);
        break;
      }
      // A tag ending in "/>" closes itself and is not pushed.
      if (text[j - 1] != '/') open.emplace_back(name, i);
      i = j + 1;
    }
  }
  return open;
}

// Serves one Run: the findings are moved out at its end. The text and the options are held by
// reference and must outlive the checker.
class Checker {
 public:
  Checker(const std::string& text, const ConfigCheckOptions& options)
      : text_(text), lines_(text), options_(options) {
    for (const ConfigField& f : ConfigSchema()) {
      fields_[f.element].push_back(&f);
      // Each path adds its parents as well: "SERVER/VOICE" makes "SERVER" known even if no field
      // belongs to that element itself. Fields with an empty path belong to the root and add
      // nothing.
      for (std::string path = f.element; !path.empty();) {
        knownElements_.insert(path);
        auto slash = path.rfind('/');
        path = slash == std::string::npos ? "" : path.substr(0, slash);
      }
    }
  }

  std::vector<ConfigProblem> Run() {
    if (text_.find_first_not_of(" \t\r\n") == std::string::npos) {
      Add(Severity::Error, {}, "ZIVAZ",
          text_.empty() ? "the file is empty, a <ZIVAZ> document is needed"
                        : "the file holds only blanks, a <ZIVAZ> document is needed");
      return std::move(problems_);
    }
    // Parsing in place overwrites the buffer and leaves names and values pointing into it. Working
    // on a copy keeps text_ intact for XmlError, and the pointers still give offsets that fit the
    // original text. buffer_ must not change size while doc_ is in use.
    buffer_.assign(text_.begin(), text_.end());
    pugi::xml_parse_result parsed =
        doc_.load_buffer_inplace(buffer_.data(), buffer_.size(), pugi::parse_default);
    if (!parsed) {
      XmlError(parsed);
      return std::move(problems_);
    }
    pugi::xml_node root = doc_.document_element();
    if (std::strcmp(root.name(), "ZIVAZ") != 0) {
      Add(Severity::Error, At(root.name()), root.name(),
          std::string("the root element is <") + root.name() + ">, it must be <ZIVAZ>");
      return std::move(problems_);
    }
    // Must be set before Walk, which treats a misspelt AGENT differently when there is no proper
    // one. CheckAcrossElements in turn needs the misspeltAgent_ that Walk sets, so the order of
    // these three steps matters.
    hasAgent_ = static_cast<bool>(root.child("AGENT"));
    Walk(root, "");
    CheckAcrossElements(root);
    // The rules across elements add their findings last; sorting puts them in reading order. The
    // sort is stable, so findings at the same place keep the order in which they were made.
    std::stable_sort(problems_.begin(), problems_.end(), [](const auto& a, const auto& b) {
      return std::tie(a.line, a.column) < std::tie(b.line, b.column);
    });
    return std::move(problems_);
  }

 private:
  // The pointer must lie in buffer_, as the names that the parsed document returns do; any other
  // gives a meaningless offset.
  Position At(const char* inBuffer) const {
    return lines_.At(static_cast<size_t>(inBuffer - buffer_.data()));
  }
  // For an element this is the offset of its name, so the column is the one after the "<".
  Position At(const pugi::xml_node& node) const {
    return lines_.At(static_cast<size_t>(node.offset_debug()));
  }

  void Add(Severity severity, Position at, const std::string& where, std::string what,
           bool refusedAtStartup = false) {
    ConfigProblem p;
    p.severity = severity;
    p.refusedAtStartup = refusedAtStartup;
    p.line = at.line;
    p.column = at.column;
    p.where = where;
    p.what = std::move(what);
    problems_.push_back(std::move(p));
  }

  void XmlError(const pugi::xml_parse_result& parsed) {
    // Kept within the text, because string::compare throws when its start lies beyond the end.
    size_t offset = std::min(static_cast<size_t>(parsed.offset), text_.size());
    if (parsed.status == pugi::status_end_element_mismatch) {
      // The parser points into the end tag's name, or at the last byte when the file is cut.
      if (offset >= 2 && text_.compare(offset - 2, 2, "</") == 0) {
        // Going back to the "</" keeps this end tag out of the scan, so the element it failed to
        // close is still on the stack. In "<A><B></A>" an offset of 8 becomes 6, and A and B are
        // open.
        offset -= 2;
      } else if (text_.compare(offset, 2, "</") != 0) {
        // No end tag at this place means that the text was cut, so the finding points at its end.
        offset = text_.size();
      }
    }
    auto open = OpenTagsBefore(text_, offset);
    std::string where = "ZIVAZ";
    if (!open.empty()) {
      where.clear();
      for (const auto& [name, at] : open) where += (where.empty() ? "" : "/") + name;
    }
    std::string what = std::string("XML syntax error: ") + parsed.description();
    // The parser's own words are replaced by a message naming both tags. For "<A><B></A>" it says
    // that </A> closes <B>, opened at 1:4.
    if (parsed.status == pugi::status_end_element_mismatch && !open.empty()) {
      Position opened = lines_.At(open.back().second);
      std::string closing;
      if (text_.compare(offset, 2, "</") == 0) {
        size_t to = text_.find('>', offset);
        closing =
            text_.substr(offset, to == std::string::npos ? std::string::npos : to - offset + 1);
      }
      if (offset >= text_.size() || closing.empty()) {
        what = "XML syntax error: the file ends before </" + open.back().first + "> (<" +
               open.back().first + "> opened at " + std::to_string(opened.line) + ":" +
               std::to_string(opened.column) + "), every element must be closed";
      } else {
        what = "XML syntax error: " + closing + " closes <" + open.back().first + "> (opened at " +
               std::to_string(opened.line) + ":" + std::to_string(opened.column) +
               "), the end tag must name the element it closes";
      }
    }
    Add(Severity::Error, lines_.At(offset), where, what);
  }

  // Only direct children count: after the prefix "path/" no further slash may follow. The slash in
  // the prefix also keeps out elements whose name merely begins like this one.
  std::vector<std::string> KnownChildren(const std::string& path) const {
    std::vector<std::string> names;
    for (const auto& e : knownElements_) {
      if (path.empty()
              ? e.find('/') == std::string::npos
              : e.rfind(path + "/", 0) == 0 && e.find('/', path.size() + 1) == std::string::npos) {
        names.push_back(path.empty() ? e : e.substr(path.size() + 1));
      }
    }
    return names;
  }

  // Judges the attributes first, then the element's own text, then the children. `path` is
  // relative to the root and empty for the root itself. An unknown element is reported once and
  // not entered, so its contents bring no further findings.
  void Walk(const pugi::xml_node& node, const std::string& path) {
    const std::string where = path.empty() ? "ZIVAZ" : "ZIVAZ/" + path;
    // An element known only as a parent has no fields, and the lookup then adds an empty list. The
    // reference stays valid while the recursion adds more entries, because map nodes do not move.
    const auto& fields = fields_[path];
    for (pugi::xml_attribute attr : node.attributes()) {
      auto f = std::find_if(fields.begin(), fields.end(), [&](const ConfigField* f) {
        return f->attr != nullptr && std::strcmp(f->attr, attr.name()) == 0;
      });
      if (f == fields.end()) {
        std::vector<std::string> known;
        for (const ConfigField* k : fields)
          if (k->attr) known.push_back(k->attr);
        if (ConfigElementIsClosed(path)) {  // start-up refuses it
          Add(Severity::Error, At(attr.name()), where + " attribute " + attr.name(),
              "unknown attribute; " + Suggest(attr.name(), known) + "known: " + Join(known), true);
          continue;
        }
        Add(Severity::Warning, At(attr.name()), where + " attribute " + attr.name(),
            "unknown attribute, ignored; " + Suggest(attr.name(), known) +
                (known.empty() ? "this element takes none" : "known: " + Join(known)));
        continue;
      }
      Value(**f, attr.value(), At(attr.name()), where + " attribute " + attr.name());
    }
    // A field without an attribute name stands for the element's text. An element without text is
    // judged as the empty value, so a field that needs one can object.
    for (const ConfigField* f : fields) {
      if (f->attr != nullptr || f->kind == K::Element) continue;
      Value(*f, node.child_value(), TextAt(node), where);
    }
    for (pugi::xml_node child : node.children()) {
      if (child.type() != pugi::node_element) continue;
      std::string childPath = path.empty() ? child.name() : path + "/" + child.name();
      if (knownElements_.count(childPath)) {
        Walk(child, childPath);
        continue;
      }
      auto known = KnownChildren(path);
      std::string near = NearestName(child.name(), known);
      // With no proper AGENT in the file, a near miss is an error and not just an ignored element.
      // The mark set here keeps CheckAcrossElements from also reporting that AGENT is missing.
      if (path.empty() && !hasAgent_ && near == "AGENT") {
        Add(Severity::Error, At(child), where + "/" + child.name(),
            "unknown element, did you mean AGENT? The file has no AGENT element, and each "
            "session needs one");
        misspeltAgent_ = true;
        continue;
      }
      Add(Severity::Warning, At(child), where + "/" + child.name(),
          "unknown element, ignored; " + Suggest(child.name(), known) +
              (known.empty() ? "this element has no child elements" : "known: " + Join(known)));
    }
  }

  void Value(const ConfigField& field, const std::string& value, Position at,
             const std::string& where) {
    // The general judgement comes first and ends the check if it objects. The switch after it adds
    // what depends on the names in options_ or on a list of choices.
    if (auto problem = JudgeValue(field, value)) {
      // A bad value is an error whatever the field's strictness; the strictness decides just
      // whether it is marked as refused at start-up.
      Add(Severity::Error, at, where, problem->check, field.strictness != ConfigStrictness::Warn);
      return;
    }
    switch (field.kind) {
      case K::LogLevel:
        if (std::find(options_.logLevels.begin(), options_.logLevels.end(), value) ==
            options_.logLevels.end()) {
          Add(Severity::Warning, at, where,
              "unknown level \"" + value + "\", so every level is written; " +
                  Suggest(value, options_.logLevels) + "known: " + Join(options_.logLevels));
        }
        return;
      case K::LogDir:
        return;  // after the walk: the path may be absent
      // Its place in the middle has no effect: the case labels below are still matched before
      // default applies.
      default:
        return;  // judged above
      case K::SttName:
        // An empty recogniser name passes here, while the synthesizer check below asks about an
        // empty name too. Both are skipped when the options bring no function to ask.
        if (!value.empty() && options_.isKnownSTT && !options_.isKnownSTT(value)) {
          Add(Severity::Error, at, where,
              "unknown recogniser \"" + value + "\", every utterance would fail; " +
                  Suggest(value, options_.sttNames) + "known: " + Join(options_.sttNames));
        }
        return;
      case K::TtsName:
        if (options_.isKnownTTS && !options_.isKnownTTS(value)) {
          Add(Severity::Error, at, where,
              "unknown synthesizer \"" + value + "\", every announcement would fail; " +
                  Suggest(value, options_.ttsNames) + "known: " + Join(options_.ttsNames));
        }
        return;
      case K::AgentAction:
        if (!IsConfigChoice(field, value)) {
          Add(Severity::Warning, at, where,
              "unknown action \"" + value + "\"; known: " + JoinNames(field.choices));
        }
        return;
      case K::BotFailAction:
        if (!IsConfigChoice(field, value)) {
          Add(Severity::Error, at, where,
              "unknown action \"" + value +
                  "\", a failed bot turn would leave the caller waiting; END or TRANSFER");
        }
        return;
    }
  }

  // Where an element's text begins (the element, when it has none).
  Position TextAt(const pugi::xml_node& node) const {
    pugi::xml_node text = node.first_child();
    return text && text.type() == pugi::node_pcdata ? At(text) : At(node);
  }

  // Where an attribute is written: its name's position, else its element's, else the root's.
  Position WhereIs(const pugi::xml_node& elem, const char* attr) const {
    if (elem && attr && elem.attribute(attr)) return At(elem.attribute(attr).name());
    return elem ? At(elem) : At(doc_.document_element());
  }

  void CheckAcrossElements(const pugi::xml_node& root) {
    int agents = 0;
    for ([[maybe_unused]] auto a : root.children("AGENT")) ++agents;
    if (agents == 0 && !misspeltAgent_) {
      Add(Severity::Error, At(root), "ZIVAZ",
          "no AGENT element; each session needs one (<AGENT name=\"...\" "
          "action=\"voicegateway\">)");
    }
    pugi::xml_node server = root.child("SERVER");
    int channels = 0;
    // Without agents the comparison is left out, as the missing AGENT is the finding that counts.
    if (agents > 0 && ParseConfigInt(server.attribute("channels").value(), channels) &&
        channels > agents) {
      Add(Severity::Error, WhereIs(server, "channels"), "ZIVAZ/SERVER attribute channels",
          std::to_string(channels) + " channels but " + std::to_string(agents) +
              " AGENT element(s); at most one channel per AGENT element");
    }
    CheckListenerPorts(root);
    CheckDirectories(root);
    if (pugi::xml_node records = root.child("RECORDS")) {
      if (!records.attribute("backend"))  // start-up requires it
        Add(Severity::Error, At(records), "ZIVAZ/RECORDS attribute backend",
            "required: sqlite or postgresql", true);
      if (auto p = RecordsProblem(records.attribute("backend").value(),
                                  records.attribute("dsn").value()))
        Add(Severity::Error, WhereIs(records, p->attr),
            std::string("ZIVAZ/RECORDS attribute ") + p->attr, p->what, true);
    }
    if (pugi::xml_node console = root.child("CONSOLE")) {
      std::string ip = console.attribute("ip").value();
      // An absent or empty ip is judged as the default address, since ConsoleProblem looks at
      // address and token together.
      if (ip.empty()) ip = kDefaultConsoleAddress;
      if (auto p = ConsoleProblem(ip, console.attribute("token").value()))
        Add(Severity::Error, WhereIs(console, p->attr),
            std::string("ZIVAZ/CONSOLE attribute ") + p->attr, p->what, true);
    }
    bool botFail = static_cast<bool>(root.child("BOTFAIL"));
    // Starts as false without agents, because the loop would then leave it untouched and suppress
    // the warning. With two agents of which one has its own BOTFAIL, and none at the root, the
    // warning is given.
    bool everyAgentHasOne = agents > 0;
    for (auto a : root.children("AGENT")) everyAgentHasOne &= static_cast<bool>(a.child("BOTFAIL"));
    if (!botFail && !everyAgentHasOne) {
      Add(Severity::Warning, At(root), "ZIVAZ/BOTFAIL",
          "none: when the bot cannot be reached the caller hears nothing until hanging up; add "
          "<BOTFAIL action=\"END\" announcement=\"...\"/> (or action=\"TRANSFER\" telNo=\"...\")");
    }
  }

  void CheckListenerPorts(const pugi::xml_node& root) {
    struct Listener {
      std::string where;
      Position at;
      int port;
      std::string ip;
    };
    std::vector<Listener> listeners;
    // Collects a listener only if its element exists and its port is a number from 1 to 65535;
    // others cannot take part in a clash. Without an address attribute the ip stays empty and
    // counts as every address.
    auto add = [&](const pugi::xml_node& elem, const std::string& where, const char* ipAttr) {
      int port = 0;
      if (!elem || !ParseConfigInt(elem.attribute("port").value(), port) || port <= 0 ||
          port > 65535)
        return;
      std::string ip = ipAttr ? elem.attribute(ipAttr).value() : "";
      listeners.push_back({where, WhereIs(elem, "port"), port, ip});
    };
    pugi::xml_node http = root.child("HTTP");
    bool httpOn = false;
    // A switched-off HTTP listener opens no port, so it must not clash with the others.
    if (ParseConfigBool(http.attribute("value").value(), httpOn) && httpOn) {
      add(http, "ZIVAZ/HTTP", nullptr);
    }
    add(root.child("SERVER").child("CALLSIGNAL"), "ZIVAZ/SERVER/CALLSIGNAL", "ip");
    add(root.child("SERVER").child("VOICE"), "ZIVAZ/SERVER/VOICE", "ip");
    // In reading order, the later listener carries the finding and names the line of the earlier
    // one.
    std::stable_sort(listeners.begin(), listeners.end(), [](const auto& a, const auto& b) {
      return std::tie(a.at.line, a.at.column) < std::tie(b.at.line, b.at.column);
    });
    auto anyAddress = [](const std::string& ip) { return ip.empty() || ip == "0.0.0.0"; };
    for (size_t i = 0; i < listeners.size(); ++i) {
      for (size_t j = 0; j < i; ++j) {
        const Listener& a = listeners[j];
        const Listener& b = listeners[i];
        if (a.port != b.port) continue;
        if (!anyAddress(a.ip) && !anyAddress(b.ip) && a.ip != b.ip) continue;
        Add(Severity::Error, b.at, b.where + " attribute port",
            std::to_string(b.port) + " is also the port of " + a.where + " (line " +
                std::to_string(a.at.line) + "), each listener needs a port of its own");
        // One finding per listener is enough, even if several earlier ones use the same port.
        break;
      }
    }
  }

  void CheckDirectories(const pugi::xml_node& root) {
    if (!options_.checkDirectories) return;
    pugi::xml_node log = root.child("LOG");
    std::string logPath = UnderHome(log.child_value("PATH"), options_.homeDir);
    // Points at PATH, else at LOG, else at the root, because the default directory is checked even
    // when the file says nothing about it.
    pugi::xml_node logElem = log.child("PATH") ? log.child("PATH") : (log ? log : root);
    if (auto why = DirectoryProblem(std::filesystem::path(logPath).lexically_normal())) {
      Add(Severity::Error, TextAt(logElem), "ZIVAZ/LOG/PATH",
          "the log directory " + *why + "; the service needs one it can make and write");
    }
    pugi::xml_node voice = root.child("VOICESAVE");

    std::string voicePath = voice.child_value("PATH");
    if (!SavesRecordings(voice.child_value("SAVEYN")) || voicePath.empty()) return;
    std::filesystem::path dir(voicePath);
    // A trailing slash counts as an empty file name, so parent_path of "/rec/" is "/rec", the
    // folder itself.
    if (voicePath.back() != '/')
      dir = dir.lexically_normal();
    else
      dir = dir.parent_path();  // files named by date in that folder
    // A relative recording path starts from the working directory, unlike the log path, which is
    // placed with homeDir. Being absolute, it always gives DirectoryProblem a parent to judge.
    if (dir.is_relative()) dir = std::filesystem::current_path() / dir;
    if (auto why = DirectoryProblem(dir.lexically_normal())) {
      Add(Severity::Error, TextAt(voice.child("PATH")), "ZIVAZ/VOICESAVE/PATH",
          "the recording directory " + *why + "; SAVEYN N saves none");
    }
  }

  const std::string& text_;
  LineIndex lines_;
  const ConfigCheckOptions& options_;
  std::vector<char> buffer_;
  pugi::xml_document doc_;
  // The key is the path below ZIVAZ, such as "SERVER/VOICE", or empty for the root. The values
  // point into ConfigSchema, whose fields must stay in place.
  std::map<std::string, std::vector<const ConfigField*>> fields_;
  std::set<std::string> knownElements_;
  bool hasAgent_ = false;
  bool misspeltAgent_ = false;
  std::vector<ConfigProblem> problems_;
};

// Counts the insertions, deletions and replacements that turn `a` into `b`, ignoring letter case:
// "agnt" and "AGENT" are 1 apart. One row of the usual table is enough: before step i, row[j] is
// the distance from the first i - 1 characters of `a` to the first j of `b`.
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // Saved before row[j] is overwritten, because the next column needs it as its diagonal.
      size_t up = row[j];
      const bool same = std::toupper(static_cast<unsigned char>(a[i - 1])) ==
                        std::toupper(static_cast<unsigned char>(b[j - 1]));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (same ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

}  // namespace

std::string NearestName(std::string_view name, const std::vector<std::string>& known) {
  std::string best;
  // Allows one edit per three characters, rounded up and at least one; the added 1 makes the
  // strict comparison below accept that limit. "AGNET" has 5 characters, so 2 edits are allowed,
  // and AGENT, 2 away, is found. Among equally near names the first in `known` wins.
  size_t bestDistance = std::max<size_t>(1, (name.size() + 2) / 3) + 1;
  for (const auto& k : known) {
    size_t d = EditDistance(name, k);
    if (d < bestDistance) {
      bestDistance = d;
      best = k;
    }
  }
  return best;
}

std::vector<ConfigProblem> CheckConfigText(const std::string& text,
                                           const ConfigCheckOptions& options) {
  std::vector<ConfigProblem> problems = Checker(text, options).Run();
  // The check never passes a file that start-up refuses: a refusal the rules above do not know
  // is said with the reader's own words.
  if (!HasConfigErrors(problems)) {
    auto [config, err] = ParseConfig(text, options.homeDir.empty() ? "/" : options.homeDir);
    if (err) {
      ConfigProblem p;
      p.where = "ZIVAZ";
      p.what = "start-up refuses the file: " + err.Cause();
      // Put in front of the warnings, as it is the one error in the list.
      problems.insert(problems.begin(), p);
    }
  }
  return problems;
}

std::vector<ConfigProblem> CheckConfigFile(const std::string& file,
                                           const ConfigCheckOptions& options) {
  // Read as raw bytes, so that the reported positions match the file on disk.
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    ConfigProblem p;
    p.where = "ZIVAZ";
    p.what = std::string("the file cannot be opened: ") + std::strerror(errno);
    return {p};
  }
  std::stringstream text;
  text << in.rdbuf();
  // An empty file arrives here as an empty text and gets its own message from the checker.
  return CheckConfigText(text.str(), options);
}

std::vector<std::string> StartupWarnings(const VekConfig& config,
                                         const ConfigCheckOptions& options) {
  std::vector<std::string> lines;
  if (options.isKnownSTT && !options.isKnownSTT(config.STT.Name)) {
    lines.push_back(
        fmt::format("STT name [{}] is unknown: every utterance fails recognition (known: {})",
                    config.STT.Name, Join(options.sttNames)));
  }
  // The choices of the root's BOTFAIL also judge the agents' own. The result is used unchecked, so
  // the schema must keep this field.
  const ConfigField& actions = *FindConfigField("BOTFAIL", "action");
  auto known = [&](const BotFailConfig& fail) { return IsConfigChoice(actions, fail.Action); };
  if (config.BotFail && !known(*config.BotFail)) {
    lines.push_back(fmt::format(
        "BOTFAIL action [{}] is unknown (END or TRANSFER): a failed bot turn leaves the dialogue "
        "waiting",
        config.BotFail->Action));
  }
  for (const AgentConfig& agent : config.Agents) {
    if (!agent.BotFail || known(*agent.BotFail)) continue;
    // Agents that repeat the root's unknown action add no line of their own; one with a different
    // unknown action does.
    if (config.BotFail && agent.BotFail->Action == config.BotFail->Action) continue;  // said above
    lines.push_back(fmt::format(
        "BOTFAIL action [{}] of agent [{}] is unknown (END or TRANSFER): a failed bot turn "
        "leaves the dialogue waiting",
        agent.BotFail->Action, agent.Name));
  }
  return lines;
}

std::string FormatConfigProblem(const std::string& file, const ConfigProblem& p) {
  // Gives "FILE:LINE:COLUMN: WHERE: WHAT", the form in which compilers report. Warnings carry the
  // word "warning: " before the text, errors carry none.
  return file + ":" + std::to_string(p.line) + ":" + std::to_string(p.column) + ": " + p.where +
         ": " + (p.severity == ConfigProblem::Severity::Warning ? "warning: " : "") + p.what;
}

// Warnings alone do not count, and an empty list gives false. CheckConfigText relies on this to
// decide whether the reader must still be asked.
bool HasConfigErrors(const std::vector<ConfigProblem>& problems) {
  return std::any_of(problems.begin(), problems.end(), [](const ConfigProblem& p) {
    return p.severity == ConfigProblem::Severity::Error;
  });
}

}  // namespace vek
