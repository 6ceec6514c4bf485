// Transcript alignment: the edge cases as a table, the result's texts and arrays, releasing, and
// the small text functions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "asrclient.h"
#include "stdout_capture.h"
#include "text_util.h"

namespace {

// Builds the argument record by position. The number beside each text stays 0 in all tests here,
// so the library has to find the ends of the texts itself. The pointers refer to the caller's
// strings and nothing is copied.
LVCSR_DATA_LSTM input(const char* ref, const char* hyp, LVCSR_USED_WORD mode,
                      LVCSR_SET_CHARSET charset = CHAR_SET_UTF8) {
  return LVCSR_DATA_LSTM{0, ref, 0, hyp, charset, mode};
}

TEST(asrLstm, EdgeCases) {
  const struct {
    const char* what;
    LVCSR_DATA_LSTM in;
    const char* letters;
    // The total counts reference tokens, so it equals match + substitute + remove. Insertions are
    // outside it.
    int64_t total, insert, remove, substitute, match;
    double errorRate, recgRate;
  } cases[] = {
      {"one substitution", input("a b c", "a x c", WORD_USED_ON), "MSM", 3, 0, 0, 1, 2, 100.0 / 3,
       200.0 / 3},
      {"tie at the last cell goes to deletion", input("a a", "a", WORD_USED_ON), "MD", 2, 0, 1, 0,
       1, 50, 50},
      {"leading deletion", input("a b c", "b c", WORD_USED_ON), "DMM", 3, 0, 1, 0, 2, 100.0 / 3,
       200.0 / 3},
      {"empty reference: insertions", input("", "x y", WORD_USED_ON), "II", 0, 2, 0, 0, 0, 0, 0},
      {"empty hypothesis: deletions", input("p q r", " \t\n", WORD_USED_ON), "DDD", 3, 0, 3, 0, 0,
       100, 0},
      {"both empty", input("", "", WORD_USED_ON), "", 0, 0, 0, 0, 0, 0, 0},
      {"absent texts score as empty", input(nullptr, nullptr, WORD_USED_ON), "", 0, 0, 0, 0, 0, 0,
       0},
      {"case is kept", input("Hello world", "hello world", WORD_USED_ON), "SM", 2, 0, 0, 1, 1, 50,
       50},
      {"more errors than reference tokens", input("a", "x y z", WORD_USED_ON), "SII", 1, 2, 0, 1, 0,
       300, -200},
      {"characters: Hangul syllable, ASCII letter, spaces ignored",
       input("안녕 a", "안 녕b", WORD_USED_OFF), "MMS", 3, 0, 0, 1, 2, 100.0 / 3, 200.0 / 3},
      {"characters: a tie between insertion and the diagonal", input("ab", "ba", WORD_USED_OFF),
       "IMD", 2, 1, 1, 0, 1, 100, 0},
      {"characters: EUC-KR takes 2-byte tokens",
       input("\xb0\xa1\xb3\xaa", "\xb0\xa1", WORD_USED_OFF, CHAR_SET_EUCKR), "MD", 2, 0, 1, 0, 1,
       50, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LVCSR_LSTM_RESULT r{};
    // A failed call ends the test here, because the checks below read what it fills.
    ASSERT_EQ(ASR_SVC_LSTM(&c.in, &r), LVCSR_SUCCESS);
    const LVCSR_LSTM_SUMMARY& s = r.pLstmSummary;
    const int64_t steps = static_cast<int64_t>(strlen(c.letters));
    // With no steps the alignment text may be either null or empty.
    EXPECT_STREQ(r.pLstmMatch.pAlignStr == nullptr ? "" : r.pLstmMatch.pAlignStr, c.letters);
    // pMatchCnt counts steps of every kind, not just the matching ones.
    EXPECT_EQ(r.pLstmMatch.pMatchCnt, steps);
    EXPECT_EQ(r.pLstmMatch.nAlignLen, steps);
    EXPECT_EQ(s.nTotal, c.total);
    EXPECT_EQ(s.nInsert, c.insert);
    EXPECT_EQ(s.nDelete, c.remove);
    EXPECT_EQ(s.nSubstitute, c.substitute);
    EXPECT_EQ(s.nMatch, c.match);
    EXPECT_EQ(s.nDistance, c.insert + c.remove + c.substitute);
    // A tolerance is needed because rates such as 100/3 have no exact binary form.
    EXPECT_NEAR(s.dErrorRate, c.errorRate, 1e-9);
    EXPECT_NEAR(s.dRecgRate, c.recgRate, 1e-9);
    for (int64_t k = 0; k < steps; ++k) {
      EXPECT_EQ(r.pLstmMatch.pDataAlign[k].cAlign, c.letters[k]);
    }
    // The release clears the record it is given, so it gets a copy and the const table row stays
    // intact.
    LVCSR_DATA_LSTM in = c.in;
    EXPECT_EQ(ASR_SVC_LSTM_FREE(&in, &r), LVCSR_SUCCESS);
    // A second release of the same records must succeed too, which requires the first one to have
    // cleared its pointers.
    EXPECT_EQ(ASR_SVC_LSTM_FREE(&in, &r), LVCSR_SUCCESS);
    // The texts are string literals, so the release may only drop this pointer and must not free
    // it.
    EXPECT_EQ(in.pRefStr, nullptr);
    EXPECT_EQ(r.pLstmMatch.pRefResult, nullptr);
    EXPECT_EQ(r.pLstmMatch.pMatchCnt, 0);
  }
}

// Each step's two sides, and both sides run together without separators.
TEST(asrLstm, SidesOfEveryStep) {
  LVCSR_DATA_LSTM in = input("the cat sat", "the sat on", WORD_USED_ON);
  LVCSR_LSTM_RESULT r{};
  // The capture has to start before the call, since the alignment prints its line to standard
  // output.
  vektest::StdoutCapture out;
  ASSERT_EQ(ASR_SVC_LSTM(&in, &r), LVCSR_SUCCESS);
  // The printed 4 is not the number of edits, which is two here: "cat" deleted and "on" inserted.
  EXPECT_EQ(out.Finish(), "Distance is 4:\n");
  const LVCSR_LSTM_MATCH& m = r.pLstmMatch;
  EXPECT_STREQ(m.pAlignStr, "MDMI");
  // The side that has no token in a step is filled with "<eps>", which keeps both sides at four
  // entries.
  EXPECT_STREQ(m.pRefStr, "thecatsat<eps>");
  EXPECT_STREQ(m.pHypStr, "the<eps>saton");
  // These lengths count steps. The joined reference text itself has 14 characters.
  EXPECT_EQ(m.nRefLen, 4);
  EXPECT_EQ(m.nHypLen, 4);
  const char* ref[] = {"the", "cat", "sat", "<eps>"};
  const char* hyp[] = {"the", "<eps>", "sat", "on"};
  for (int k = 0; k < 4; ++k) {
    EXPECT_STREQ(m.pRefResult[k].pTokenStr, ref[k]);
    // A token's length is in bytes without the terminator, so "<eps>" has 5.
    EXPECT_EQ(m.pRefResult[k].nTokenLen, static_cast<int64_t>(strlen(ref[k])));
    EXPECT_STREQ(m.pHypResult[k].pTokenStr, hyp[k]);
  }
  ASR_SVC_LSTM_FREE(&in, &r);
}

// Both functions need both records, and either one being null is a plain failure.
TEST(asrLstm, AbsentRecords) {
  LVCSR_DATA_LSTM in = input("a", "a", WORD_USED_ON);
  LVCSR_LSTM_RESULT r{};
  EXPECT_EQ(ASR_SVC_LSTM(nullptr, &r), LVCSR_FAIL);
  EXPECT_EQ(ASR_SVC_LSTM(&in, nullptr), LVCSR_FAIL);  // never written through
  EXPECT_EQ(ASR_SVC_LSTM_FREE(nullptr, &r), LVCSR_FAIL);
  EXPECT_EQ(ASR_SVC_LSTM_FREE(&in, nullptr), LVCSR_FAIL);
}

// A released record whose step count says 0 still has its step arrays freed (no leak under the
// sanitizer builds).
TEST(asrLstm, ReleaseFreesArraysWhateverTheCount) {
  LVCSR_DATA_LSTM in = input("a b", "a c", WORD_USED_ON);
  LVCSR_LSTM_RESULT r{};
  ASSERT_EQ(ASR_SVC_LSTM(&in, &r), LVCSR_SUCCESS);
  // The token texts are freed by hand because the release cannot reach them once the count is 0.
  // The arrays that hold them are left for it.
  for (int64_t k = 0; k < r.pLstmMatch.pMatchCnt; ++k) {
    free(r.pLstmMatch.pRefResult[k].pTokenStr);
    free(r.pLstmMatch.pHypResult[k].pTokenStr);
  }
  r.pLstmMatch.pMatchCnt = 0;
  EXPECT_EQ(ASR_SVC_LSTM_FREE(&in, &r), LVCSR_SUCCESS);
  EXPECT_EQ(r.pLstmMatch.pDataAlign, nullptr);
  EXPECT_EQ(r.pLstmMatch.pHypResult, nullptr);
}

TEST(asrLstmText, SplitsWordsAndCharacters) {
  std::vector<std::string> words;
  // Blanks, tabs, line ends, vertical tabs and form feeds all separate words. Runs of them, also
  // at either end, give no empty tokens.
  asr::split_word_vector(" \tone  two\r\nthree\v\ffour ", words);
  EXPECT_EQ(words, (std::vector<std::string>{"one", "two", "three", "four"}));

  const struct {
    std::string text;
    LVCSR_SET_CHARSET charset;
    std::vector<std::string> tokens;
  } cases[] = {
      {"가a나", CHAR_SET_UTF8, {"가", "a", "나"}},
      {"\xc3\xa9x", CHAR_SET_UTF8, {"\xc3\xa9x"}},      // a 2-byte sequence is cut at 3 bytes
      {"a\xea\xb0", CHAR_SET_UTF8, {"a", "\xea\xb0"}},  // shorter only at the end
      {"\xb0\xa1z", CHAR_SET_EUCKR, {"\xb0\xa1", "z"}},
      {std::string(1000, 'q'), CHAR_SET_UTF8, std::vector<std::string>(1000, "q")},  // no cut
  };
  for (const auto& c : cases) {
    std::vector<std::string> tokens;
    asr::split_char_vector(c.text.c_str(), c.charset, tokens);
    EXPECT_EQ(tokens, c.tokens) << c.text.size() << " bytes";
  }
}

TEST(asrLstmText, ReplacesJoinsAndTrims) {
  const struct {
    const char *s, *olds, *news, *expected;
  } cases[] = {
      {"a b  c", " ", "", "abc"},
      {"aaa", "aa", "x", "xa"},  // left to right, no overlap
      {"abc", "b", "<eps>", "a<eps>c"},
      {"", " ", "", ""},
  };
  for (const auto& c : cases) {
    char* out = asr::replaceAll(c.s, c.olds, c.news);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, c.expected);
    // Each replacement result is a block of its own that the caller frees, even when the text is
    // empty.
    free(out);
  }
  const char* same = "keep";
  // An empty search text returns the input pointer itself, so this result must not be freed.
  EXPECT_EQ(asr::replaceAll(same, "", "x"), same);

  // Joining starts from a null pointer. The pointer is passed by address because the text may move
  // when it grows.
  char* joined = nullptr;
  asr::concatenatedString(&joined, "ab");
  asr::concatenatedString(&joined, "");
  asr::concatenatedString(&joined, "cd");
  EXPECT_STREQ(joined, "abcd");
  free(joined);

  // The texts are arrays, not literals, because trimming ends the text inside the caller's buffer.
  char text1[] = "  \t padded text \n";
  EXPECT_STREQ(trimwhitespace(text1), "padded text");
  char text2[] = " \t\n";
  char* rest = trimwhitespace(text2);
  EXPECT_EQ(*rest, '\0');
  // For a text of whitespace only, the result is the terminator behind the three characters. It
  // points into the buffer and is not a block to free.
  EXPECT_EQ(rest, text2 + 3);
}

}  // namespace
