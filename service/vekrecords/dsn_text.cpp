/*
 * Copies a PostgreSQL connection string with the password value replaced by three asterisks. The
 * scheme prefix selects the path: URIs are searched for a user part and a query parameter, while
 * other text is walked as key=value pairs, with spacing and the other values kept as written.
 */
#include "vekrecords/dsn_text.h"

#include <cctype>

namespace vek::records {

namespace {

std::string UriWithoutPassword(std::string_view dsn) {
  size_t scheme = dsn.find("://");
  size_t at = dsn.find('@', scheme + 3);
  std::string out(dsn);
  if (at != std::string_view::npos) {
    // A colon counts only before the @; in bot@db:5432 it precedes the port and stays.
    size_t colon = dsn.find(':', scheme + 3);
    if (colon != std::string_view::npos && colon < at) {
      out = std::string(dsn.substr(0, colon + 1)) + "***" + std::string(dsn.substr(at));
    }
  }
  // A password given as a query parameter.
  size_t p = out.find("password=");
  // p is never 0 here because the scheme comes first, so p - 1 is a valid index.
  if (p != std::string::npos && (out[p - 1] == '?' || out[p - 1] == '&')) {
    size_t end = out.find('&', p);
    out = out.substr(0, p + 9) + "***" + (end == std::string::npos ? "" : out.substr(end));
  }
  return out;
}

}  // namespace

std::string DsnWithoutPassword(std::string_view dsn) {
  if (dsn.starts_with("postgresql://") || dsn.starts_with("postgres://"))
    return UriWithoutPassword(dsn);
  std::string out;
  size_t i = 0;
  while (i < dsn.size()) {
    if (std::isspace(static_cast<unsigned char>(dsn[i]))) {
      out += dsn[i++];
      continue;
    }
    size_t eq = dsn.find('=', i);
    if (eq == std::string_view::npos) {
      out += dsn.substr(i);
      break;
    }
    std::string_view key = dsn.substr(i, eq - i);
    while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back())))
      key.remove_suffix(1);
    size_t v = eq + 1;
    while (v < dsn.size() && std::isspace(static_cast<unsigned char>(dsn[v]))) ++v;
    size_t end = v;
    if (end < dsn.size() && dsn[end] == '\'') {
      for (++end; end < dsn.size() && dsn[end] != '\''; ++end) {
        // A backslash takes the next character with it, so an escaped quote does not end the
        // value.
        if (dsn[end] == '\\') ++end;
      }
      if (end < dsn.size()) ++end;
    } else {
      while (end < dsn.size() && !std::isspace(static_cast<unsigned char>(dsn[end]))) ++end;
    }
    out += dsn.substr(i, v - i);
    out += key == "password" ? std::string("***") : std::string(dsn.substr(v, end - v));
    // end lies past the equals sign, so each pass advances.
    i = end;
  }
  return out;
}

}  // namespace vek::records
