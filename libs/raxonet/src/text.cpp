// Text helpers: line ends, the quote-aware tokenizer, numbers and file sizes.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "raxonet_internal.h"

namespace raxonet {

// Cuts the line in place at its first LF, taking a CR directly before it as well. A lone CR ends
// the line only when there is no LF, so "a\rb\n" keeps its inner CR while "a\rb" becomes "a".
char* cutcrlf(char* line) {
  if (line == nullptr) return line;
  char* lf = std::strchr(line, '\n');
  if (lf != nullptr) {
    if (lf > line && lf[-1] == '\r') --lf;
    *lf = '\0';
    return line;
  }
  char* cr = std::strchr(line, '\r');
  if (cr != nullptr) *cr = '\0';
  return line;
}

// A double quote opens a stretch in which delimiters do not count; inside it a backslash makes
// the next character ordinary. The quotes stay in the token.
char* strqstok_r(char* text, const char* delimiters, char** cursor) {
  if (cursor == nullptr || delimiters == nullptr) return nullptr;
  char* s = text != nullptr ? text : *cursor;
  if (s == nullptr) return nullptr;
  // An empty remainder still counts as one token: "a:" gives "a", then "". Clearing the cursor
  // makes the call after that return null.
  if (*s == '\0') {
    *cursor = nullptr;
    return s;
  }
  bool quoted = false;
  for (char* p = s; *p != '\0'; ++p) {
    if (quoted) {
      // The look-ahead keeps a backslash at the very end from stepping over the terminator.
      if (*p == '\\' && p[1] != '\0')
        ++p;
      else if (*p == '"')
        quoted = false;
      continue;
    }
    if (*p == '"') {
      quoted = true;
    } else if (std::strchr(delimiters, *p) != nullptr) {
      *p = '\0';
      *cursor = p + 1;
      return s;
    }
  }
  *cursor = nullptr;
  return s;
}

// Drops empty tokens, so a run of delimiters acts as one and text made only of delimiters gives
// null.
char* lstrqstok_r(char* text, const char* delimiters, char** cursor) {
  char* token = strqstok_r(text, delimiters, cursor);
  while (token != nullptr && *token == '\0') token = strqstok_r(nullptr, delimiters, cursor);
  return token;
}

// Zero stands for a null or empty path, a failed stat and a truly empty file alike.
int64_t file_size(const char* path) {
  if (path == nullptr || *path == '\0') return 0;
  struct stat st {};
  if (stat(path, &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size);
}

// The caller owns the copy and releases it with free().
char* xstrdup(const char* text) {
  if (text == nullptr) return nullptr;
  char* copy = strdup(text);
  if (copy == nullptr) errno = kENOMEM;
  return copy;
}

int ParseDecimal(const char* text) {
  if (text == nullptr) return 0;
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  long long value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    // Clamping at 2147483648 inside the loop keeps the next multiplication in range however many
    // digits follow. Negated, that value is exactly INT_MIN; unnegated, it is brought down to
    // INT_MAX below.
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) return static_cast<int>(-value);
  return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

}  // namespace raxonet

// Returns 0 in all cases, so a missing third field shows only in *elapsed keeping its value. The
// tokenizer writes terminators into replyLine.
extern "C" int GetElapsedTime(char* replyLine, float* elapsed) {
  if (elapsed == nullptr || replyLine == nullptr) return 0;
  char* cursor = nullptr;
  char* token = raxonet::lstrqstok_r(replyLine, " ", &cursor);
  for (int i = 1; token != nullptr && i < 3; ++i)
    token = raxonet::lstrqstok_r(nullptr, " ", &cursor);
  if (token != nullptr) {
    // strtod may set errno on a range error; the caller's value is put back.
    int saved = errno;
    *elapsed = static_cast<float>(std::strtod(token, nullptr));
    errno = saved;
  }
  return 0;
}
