// Reads a Prometheus text exposition with the reference parser (Debian's python3-prometheus-client,
// run by the system's python3), so tests check /metrics against a real reader, not against our own.
#pragma once

#include <map>
#include <string>

namespace vektest {

struct Exposition {
  bool ok = false;
  std::string error;                         // the parser's complaint when !ok
  std::map<std::string, std::string> types;  // family name -> "counter", "gauge", "histogram"
  std::map<std::string, double> samples;     // "name{k=v,k=v}" (labels sorted) -> value
  // The value of a sample, or -1 when the parser saw no such sample.
  double Value(const std::string& key) const {
    auto it = samples.find(key);
    return it == samples.end() ? -1 : it->second;
  }
};

Exposition ParseExposition(const std::string& text);

}  // namespace vektest
