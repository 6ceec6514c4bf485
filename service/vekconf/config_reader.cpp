/*
 * Turns the text of pugixml nodes into strings, ints and bools, and judges values on the way in
 * when their row in the table has strictness Refuse. Attr and Elem look the node up and convert
 * it; the string overloads and the int attribute one then hand the written text to Check, which
 * finds the row by the element's path. Whatever goes wrong ends in Fail, which keeps one message
 * in error_, so reading can run on after a failure and failed() be asked afterwards.
 */
#include "vekconf/config_reader.h"

#include <charconv>
#include <string_view>
#include <vector>

#include "vekconf/config_schema.h"
#include "vekconf/config_values.h"

namespace vek {

namespace {

// The result is a view into the caller's text and must not outlive it.
std::string_view Trim(std::string_view s) {
  const char* blanks = " \t\r\n";
  auto first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(blanks);
  return s.substr(first, last - first + 1);
}

// The walk up stops at the document node, so the root element is part of the path:
// "ZIVAZ/SERVER/VOICE".
std::string PathOf(const pugi::xml_node& elem) {
  std::string path = elem.name();
  for (auto p = elem.parent(); p && p.type() == pugi::node_element; p = p.parent()) {
    path = std::string(p.name()) + "/" + path;
  }
  return path;
}

// The element's place in the table: its path below ZIVAZ.
std::string TablePath(const pugi::xml_node& elem) {
  // "ZIVAZ/SERVER/VOICE" becomes "SERVER/VOICE", and the root itself becomes "", the element of
  // the table's "version" row.
  std::string path = PathOf(elem);
  if (path == "ZIVAZ") return "";
  return path.rfind("ZIVAZ/", 0) == 0 ? path.substr(6) : path;
}

}  // namespace

// On failure `out` is left untouched, so a default already in the field survives a value that does
// not parse.
bool ParseConfigInt(const std::string& text, int& out) {
  std::string_view s = Trim(text);
  if (s.empty()) {
    out = 0;
    return true;
  }
  // std::from_chars accepts a minus sign but no plus, so one plus is dropped first: "+5" reads as
  // 5, while "++5" and a lone "+" fail.
  if (s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return false;
  int value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, 10);
  // from_chars stops without an error at the first character that is not a digit, so the end has
  // to be compared as well: it refuses "12ab" and "3.5", while `ec` catches numbers too large for
  // an int.
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  out = value;
  return true;
}

bool ParseConfigBool(const std::string& text, bool& out) {
  std::string_view s = Trim(text);
  if (s.empty()) {
    out = false;
    return true;
  }
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    // The comma stores the value and then returns true for "parsed"; the loop below also returns
    // true although it stores false.
    if (s == t) return out = true, true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return out = false, true;
  }
  return false;
}

// Only the first message is kept. An empty `what` would not count as a failure, since failed()
// looks at the text alone.
void ConfigReader::Fail(const std::string& what) {
  if (error_.empty()) error_ = what;
}

void ConfigReader::Check(const pugi::xml_node& elem, const char* name, const std::string& value) {
  const ConfigField* field = FindConfigField(TablePath(elem), name);
  // Rows with Warn or RefuseAtLine pass here, as does a value without a row.
  if (field == nullptr || field->strictness != ConfigStrictness::Refuse) return;
  if (auto problem = JudgeValue(*field, value)) {
    Fail(std::string(elem.name()) + (name ? std::string(" attribute ") + name : "") + ": " +
         problem->startup);
  }
}

void ConfigReader::Closed(const pugi::xml_node& elem) {
  // A null node has an empty name in pugixml, so building the path before testing `elem` is
  // harmless.
  const std::string path = TablePath(elem);
  if (!elem || !ConfigElementIsClosed(path)) return;
  // Collected in table order for the message; for LISTEN it reads "endpoint, silence, bargein".
  std::vector<const char*> known;
  for (const ConfigField& f : ConfigSchema()) {
    if (path == f.element && f.attr != nullptr) known.push_back(f.attr);
  }
  for (const auto& attr : elem.attributes()) {
    if (FindConfigField(path, attr.name()) == nullptr) {
      Fail(std::string(elem.name()) + " attribute " + attr.name() + ": unknown (" + elem.name() +
           " takes " + JoinNames(known) + ")");
    }
  }
}

void ConfigReader::Attr(const pugi::xml_node& elem, const char* name, std::string& out) {
  if (auto attr = elem.attribute(name)) {
    out = attr.value();
    Check(elem, name, out);
  }
}

void ConfigReader::Attr(const pugi::xml_node& elem, const char* name, int& out) {
  auto attr = elem.attribute(name);
  if (!attr) return;
  if (!ParseConfigInt(attr.value(), out)) {
    Fail(PathOf(elem) + " attribute " + name + ": \"" + attr.value() +
         "\" is not a decimal integer");
    return;
  }
  // Check gets the written text and parses it again. `out` already holds the number even if the
  // row refuses it, so the field means something only while failed() is false.
  Check(elem, name, attr.value());
}

void ConfigReader::Attr(const pugi::xml_node& elem, const char* name, bool& out) {
  auto attr = elem.attribute(name);
  if (attr && !ParseConfigBool(attr.value(), out)) {
    Fail(PathOf(elem) + " attribute " + name + ": \"" + attr.value() + "\" is not a boolean");
  }
}

void ConfigReader::Elem(const pugi::xml_node& parent, const char* name, std::string& out) {
  if (auto elem = parent.child(name)) {
    // An element that is present but empty overwrites the field with "", unlike a missing one.
    out = elem.text().get();
    Check(elem, nullptr, out);
  }
}

// Check is not called: the table's integer element texts, INFO/SERVERID and LOG/DISKLIMIT, are
// Warn rows, which it would pass over.
void ConfigReader::Elem(const pugi::xml_node& parent, const char* name, int& out) {
  auto elem = parent.child(name);
  if (elem && !ParseConfigInt(elem.text().get(), out)) {
    Fail(PathOf(elem) + ": \"" + elem.text().get() + "\" is not a decimal integer");
  }
}

}  // namespace vek
