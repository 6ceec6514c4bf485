/*
 * Splits, replaces, joins and trims C strings byte by byte. The two splitters append to the
 * caller's vector without clearing it and add nothing for a null text. Where replacing or joining
 * builds a new text, it is malloc()ed and must be released with free(). Trimming shares its
 * white-space test with the word splitter but works in place on the caller's buffer.
 */
#include "text_util.h"

#include <cstdlib>
#include <cstring>

namespace asr {

namespace {

// White space as the C locale classifies it, independent of the process's locale.
bool isBlank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

void split_word_vector(const char* str, std::vector<std::string>& vec) {
  if (str == nullptr) {
    return;
  }
  const char* p = str;
  while (*p != '\0') {
    while (*p != '\0' && isBlank(static_cast<unsigned char>(*p))) {
      ++p;
    }
    const char* start = p;
    while (*p != '\0' && !isBlank(static_cast<unsigned char>(*p))) {
      ++p;
    }
    if (p > start) {
      vec.emplace_back(start, static_cast<size_t>(p - start));
    }
  }
}

void split_char_vector(const char* sentence, LVCSR_SET_CHARSET nCharSet,
                       std::vector<std::string>& words) {
  if (sentence == nullptr) {
    return;
  }
  const size_t width = nCharSet == CHAR_SET_UTF8 ? 3 : 2;
  const size_t len = strlen(sentence);
  for (size_t at = 0; at < len;) {
    const size_t n = static_cast<unsigned char>(sentence[at]) < 0x80 ? 1 : width;
    const size_t take = n < len - at ? n : len - at;
    words.emplace_back(sentence + at, take);
    // The step may pass the end of the text, which ends the loop: with 5 bytes and width 3, tokens
    // of 3 and 2 bytes are taken and `at` becomes 6.
    at += n;
  }
}

char* replaceAll(const char* s, const char* olds, const char* news) {
  const size_t oldLen = strlen(olds);
  if (oldLen == 0) {
    return const_cast<char*>(s);
  }
  const size_t newLen = strlen(news);
  size_t count = 0;
  for (const char* p = strstr(s, olds); p != nullptr; p = strstr(p + oldLen, olds)) {
    ++count;
  }
  // For "a-b-c" with "-" replaced by "::" this gives 5 - 2 + 4 + 1 = 8, the last byte being the
  // terminator.
  const size_t size = strlen(s) - count * oldLen + count * newLen + 1;
  char* out = static_cast<char*>(malloc(size));
  if (out == nullptr) {
    return nullptr;
  }
  char* w = out;
  const char* from = s;
  for (const char* p = strstr(s, olds); p != nullptr; p = strstr(from, olds)) {
    memcpy(w, from, static_cast<size_t>(p - from));
    w += p - from;
    memcpy(w, news, newLen);
    w += newLen;
    from = p + oldLen;
  }
  strcpy(w, from);
  return out;
}

void concatenatedString(char** ap_str, const char* ap_temp_str) {
  if (ap_temp_str == nullptr || ap_temp_str[0] == '\0') {
    return;
  }
  const size_t addLen = strlen(ap_temp_str);
  const size_t oldLen = *ap_str == nullptr ? 0 : strlen(*ap_str);
  char* joined = static_cast<char*>(malloc(oldLen + addLen + 1));
  if (joined == nullptr) {
    return;
  }
  if (oldLen > 0) {
    memcpy(joined, *ap_str, oldLen);
  }
  memcpy(joined + oldLen, ap_temp_str, addLen + 1);
  // Freed after both copies, so the added text may lie inside the old one.
  free(*ap_str);
  *ap_str = joined;
}

}  // namespace asr

// The text must be writable. The result may point past its start, so free() needs the original
// pointer.
extern "C" char* trimwhitespace(char* str) {
  while (asr::isBlank(static_cast<unsigned char>(*str))) {
    ++str;
  }
  if (*str == '\0') {
    return str;
  }
  char* end = str + strlen(str) - 1;
  while (end > str && asr::isBlank(static_cast<unsigned char>(*end))) {
    --end;
  }
  end[1] = '\0';
  return str;
}
