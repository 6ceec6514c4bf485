#include "vekconf/config_reader.h"

#include <charconv>
#include <string_view>

namespace vek {

namespace {

std::string_view Trim(std::string_view s) {
  const char* blanks = " \t\r\n";
  auto first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(blanks);
  return s.substr(first, last - first + 1);
}

std::string PathOf(const pugi::xml_node& elem) {
  std::string path = elem.name();
  for (auto p = elem.parent(); p && p.type() == pugi::node_element; p = p.parent()) {
    path = std::string(p.name()) + "/" + path;
  }
  return path;
}

}  // namespace

bool ParseConfigInt(const std::string& text, int& out) {
  std::string_view s = Trim(text);
  if (s.empty()) {
    out = 0;
    return true;
  }
  if (s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return false;
  int value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, 10);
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
    if (s == t) return out = true, true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return out = false, true;
  }
  return false;
}

void ConfigReader::Fail(const std::string& what) {
  if (error_.empty()) error_ = what;
}

void ConfigReader::Attr(const pugi::xml_node& elem, const char* name, std::string& out) {
  if (auto attr = elem.attribute(name)) out = attr.value();
}

void ConfigReader::Attr(const pugi::xml_node& elem, const char* name, int& out) {
  auto attr = elem.attribute(name);
  if (attr && !ParseConfigInt(attr.value(), out)) {
    Fail(PathOf(elem) + " attribute " + name + ": \"" + attr.value() +
         "\" is not a decimal integer");
  }
}

void ConfigReader::Attr(const pugi::xml_node& elem, const char* name, bool& out) {
  auto attr = elem.attribute(name);
  if (attr && !ParseConfigBool(attr.value(), out)) {
    Fail(PathOf(elem) + " attribute " + name + ": \"" + attr.value() + "\" is not a boolean");
  }
}

void ConfigReader::Elem(const pugi::xml_node& parent, const char* name, std::string& out) {
  if (auto elem = parent.child(name)) out = elem.text().get();
}

void ConfigReader::Elem(const pugi::xml_node& parent, const char* name, int& out) {
  auto elem = parent.child(name);
  if (elem && !ParseConfigInt(elem.text().get(), out)) {
    Fail(PathOf(elem) + ": \"" + elem.text().get() + "\" is not a decimal integer");
  }
}

}  // namespace vek
