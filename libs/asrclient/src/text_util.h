// The small text functions of the transcript alignment: tokenising in word and character mode,
// replacing and joining texts.
#pragma once

#include <string>
#include <vector>

#include "asrclient.h"

namespace asr {

// The maximal runs of non-white-space bytes of `str` (space, \t, \n, \v, \f, \r separate), in
// order, appended to `vec`.
void split_word_vector(const char* str, std::vector<std::string>& vec);

// Character tokens of `sentence`, appended to `words`: a byte below 0x80 is a token of its own;
// a byte of 0x80 or above starts a token of w bytes (3 for CHAR_SET_UTF8, 2 otherwise; fewer
// only at the end of the text). No other decoding is done. Texts of any length.
void split_char_vector(const char* sentence, LVCSR_SET_CHARSET nCharSet,
                       std::vector<std::string>& words);

// A new zero-terminated text (free() it) in which every occurrence of `olds`, found left to
// right without overlap, is replaced by `news`; nullptr when memory is short. An empty `olds`
// returns `s` itself (not a copy).
char* replaceAll(const char* s, const char* olds, const char* news);

// Appends a non-empty `ap_temp_str` to the malloc()ed text at *ap_str (a new buffer; the old one
// is freed), or copies it when *ap_str is absent. An empty text changes nothing.
void concatenatedString(char** ap_str, const char* ap_temp_str);

}  // namespace asr
