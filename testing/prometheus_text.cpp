/*
 * Passes the text through an external Python script by way of temporary files, then turns the
 * script's whitespace-separated output into maps of types and samples.
 */
#include "prometheus_text.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tempdir.h"

namespace vektest {

Exposition ParseExposition(const std::string& text) {
  Exposition e;
  TempDir dir;
  const std::string in = (dir.path() / "scrape.txt").string();
  const std::string out = (dir.path() / "parsed.txt").string();
  const std::string err = (dir.path() / "error.txt").string();
  WriteWholeFile(in, text);
  // Debian's interpreter: the distribution's python3-prometheus-client lives beside it.
  const std::string command = std::string("/usr/bin/python3 ") + VEKTEST_PARSE_EXPOSITION + " <" +
                              in + " >" + out + " 2>" + err;
  if (std::system(command.c_str()) != 0) {
    e.error = ReadWholeFile(err);
    // A failure that left nothing on standard error still gets a message, so error is not empty
    // when ok is false.
    if (e.error.empty()) e.error = "the parser did not run: " + command;
    return e;
  }
  std::istringstream lines(ReadWholeFile(out));
  std::string kind;
  while (lines >> kind) {
    if (kind == "family") {
      std::string name, type;
      lines >> name >> type;
      e.types[name] = type;
    } else {
      std::string name, labels, value;
      lines >> name >> labels >> value;
      // The "-" keeps the field count fixed when there are no labels: "sample up - 1" is stored as
      // "up", "sample hits a=b 3" as "hits{a=b}".
      e.samples[labels == "-" ? name : name + "{" + labels + "}"] =
          std::strtod(value.c_str(), nullptr);
    }
  }
  e.ok = true;
  return e;
}

}  // namespace vektest
