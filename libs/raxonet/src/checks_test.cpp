/*
 * Exercises the parameter checks directly, without a connection. One table drives the refusals and
 * compares return value, errno and logged text; the other drives accepted language and speaker
 * pairs and compares the language written back. Each refusal gets its own log capture, so a
 * message from an earlier row cannot satisfy a later one.
 */
#include <cerrno>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

TEST(raxonet_checks, RefusalsSetErrnoAndLogOneLine) {
  // The logged text needs to be only part of the output, so some rows include the descriptor
  // prefix and others leave it out.
  struct Case {
    const char* name;
    std::function<int()> call;
    int code;
    const char* logged;
  } cases[] = {
      {"no output path", [] { return CheckTTSOutputPathParameter(nullptr); }, 22,
       "[-1] Error Code[ 22 ], Error Message[ TTS output path is NULL, Invalid argument ]"},
      {"empty output path", [] { return CheckTTSOutputPathParameter(""); }, 22,
       "Error Message[ TTS output path length is zero, Invalid argument ]"},
      {"no text", [] { return CheckTTSInputDataParameter(nullptr); }, 22,
       "Error Message[ TTS Input text or file is NULL, Invalid argument ]"},
      {"empty text", [] { return CheckTTSInputDataParameter(""); }, 22,
       "Error Message[ TTS Input text or file length is zero, Invalid argument ]"},
      {"no host", [] { return CheckHostPortParameter(nullptr, "1"); }, 22,
       "Error Message[ host or port argument is NULL, Invalid argument ]"},
      {"empty port", [] { return CheckHostPortParameter("h", ""); }, 22,
       "Error Message[ host or port length is zero, Invalid argument ]"},
      {"language 10",
       [] {
         // 10 is the first value above the limit of 9 and is not one of the translated
         // identifiers.
         int l = 10;
         return CheckLanguageSpeakerParameter(&l, 0);
       },
       22, "Error Message[ Invalid Language or Speaker argument, Invalid argument ]"},
      {"speaker 20",
       [] {
         // The language is valid here, so only the speaker, one above the limit of 19, can cause
         // the refusal.
         int l = 0;
         return CheckLanguageSpeakerParameter(&l, 20);
       },
       22, "Error Message[ Invalid Language or Speaker argument, Invalid argument ]"},
      {"descriptor 1024", [] { return CheckTTSDescriptorParameter(1024); }, 22,
       "[-1] Error Code[ 22 ], Error Message[ Invalid TTS DB descriptor, Invalid argument ]"},
      {"descriptor -1", [] { return CheckTTSDescriptorParameter(-1); }, 22,
       "Error Message[ Invalid TTS DB descriptor, Invalid argument ]"},
      {"free descriptor", [] { return CheckTTSDescriptorParameter(5); }, 30017,
       "[5] Error Code[ 302 ], Error Message[ RAXONET_INIT function not initialized, INIT API "
       "function not initialized ]"},
  };
  for (const Case& c : cases) {
    raxonet_test::LogCapture log;
    // Cleared first, so the code compared below must come from this call.
    errno = 0;
    EXPECT_EQ(c.call(), -1) << c.name;
    EXPECT_EQ(errno, c.code) << c.name;
    EXPECT_TRUE(log.Contains(c.logged)) << c.name << ": " << log.Text();
  }
}

TEST(raxonet_checks, AcceptedArgumentsAndLanguageIdentifiers) {
  EXPECT_EQ(CheckTTSOutputPathParameter("out.pcm"), 0);
  EXPECT_EQ(CheckTTSInputDataParameter("x"), 0);
  EXPECT_EQ(CheckHostPortParameter("127.0.0.1", "7000"), 0);
  struct Case {
    // The row 9, 19 sits on both upper limits, and -1, -1 shows that negative values are accepted
    // unchanged. 1033, 2057 and 3081 all become 1.
    int language;
    int speaker;
    int translated;
  } cases[] = {{0, 0, 0},    {9, 19, 9},   {-1, -1, -1}, {1042, 0, 0}, {1033, 0, 1},
               {2057, 0, 1}, {3081, 0, 1}, {2052, 0, 2}, {1041, 0, 3}};
  for (const Case& c : cases) {
    // The check writes through the pointer, so it gets a copy and the row stays intact.
    int language = c.language;
    EXPECT_EQ(CheckLanguageSpeakerParameter(&language, c.speaker), 0) << c.language;
    EXPECT_EQ(language, c.translated);
  }
}

}  // namespace
