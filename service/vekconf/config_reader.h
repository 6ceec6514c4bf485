// Typed reading of XML values with the configuration's rules: numbers are decimal integers with
// blanks around them ignored (empty reads as 0); booleans are "true"/"false", "1"/"0", "t"/"f",
// "T"/"F", "TRUE"/"FALSE", "True"/"False" (empty reads as false). A missing attribute or element
// leaves the field as it is. The first value that does not parse is remembered with where it was
// found; later reads still happen. A value whose row of the table (config_schema.h) says start-up
// refuses it is judged as it is read, and a value outside what the row allows fails the reading
// the same way.
#pragma once

#include <pugixml.hpp>

#include <string>

namespace vek {

class ConfigReader {
 public:
  // Attribute `name` of `elem`.
  void Attr(const pugi::xml_node& elem, const char* name, std::string& out);
  void Attr(const pugi::xml_node& elem, const char* name, int& out);
  void Attr(const pugi::xml_node& elem, const char* name, bool& out);
  // Character data of the child element `name` of `parent`.
  void Elem(const pugi::xml_node& parent, const char* name, std::string& out);
  void Elem(const pugi::xml_node& parent, const char* name, int& out);

  // Judges `value` by the row of attribute `name` of `elem` as if it were written there (an
  // attribute that is required is judged as empty when it is missing).
  void Check(const pugi::xml_node& elem, const char* name, const std::string& value);
  // An attribute of `elem` outside the table fails the reading, when the table says the element
  // takes no other (LISTEN).
  void Closed(const pugi::xml_node& elem);

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  void Fail(const std::string& what);

 private:
  std::string error_;
};

// The parsing rules on their own.
bool ParseConfigInt(const std::string& text, int& out);
bool ParseConfigBool(const std::string& text, bool& out);

}  // namespace vek
