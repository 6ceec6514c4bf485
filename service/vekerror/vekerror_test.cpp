/*
 * Checks that catalogue entries and the `VekErr` values built on them keep their exact codes,
 * texts and comparison rules. Literal expected values pin a selection of the catalogue, while
 * entries made at run time supply the cause and printing tests. Two comparisons run through the
 * tests: `==` asks for the same entry, `Equal` for the same code. The printing tests read back
 * what reached standard output, and the last test has eight threads fail on one shared entry.
 */
#include "vekerror/vekerror.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "stdout_capture.h"

namespace vek {
namespace {

struct CatalogueCase {
  const VekError* entry;
  int code;
  const char* message;
};

// Messages are compared in full, so a trailing space, as in the entries for 1000 and 5005, is part
// of the expected text.
TEST(VekErrorCatalogue, CodesAndMessagesAreExact) {
  const CatalogueCase cases[] = {
      {VEKERRTest, 0, "This Is Error Test"},
      {VEKERRNotFoundHome, 2, "Not found HOME Directory"},
      {VEKERRWriteFile, 6, "File Write Error"},
      {VEKERRCONFFileNotFound, 1000, "vekconfig: Not Found The Config File "},
      {VEKERRCONFUnmarshal, 1002, "vekconfig: Config File Unmarshal Error"},
      {VEKERRAPPHTTP, 3000, "vekapp: HTTP Listen"},
      {VEKERRNETNotConnectError, 4003, "veknet: Connection is not completed yet"},
      {VEKERRNETGetAddr, 4009, "veknet: Could Not Get Address"},
      {VEKERRRECORDDATAParsing, 4500, "recorddata: Parsing Error"},
      {VEKERRTTSNotInit, 5005, "tts: Not Initialized "},
      {VEKERRSTTFail, 5503, "stt: Recoognition Failed"},
      {VEKERRSTTSendFail, 5505, "stt: Initialized Error"},
      {VEKERRSTTConnectTimeout, 5507, "stt: Initialized Error"},
      {VEKERRWEBSOCKETSupportedMsgType, 6005, "vekws: Failed to Write"},
      {VEKERR200OKRequired, 6500, "veksip: 200 OK Method required SDP"},
      {VEKERRSDPAudiotagPortValue, 7000, "veksdp: SDP Media audio tag port is not numeric"},
      {VEKERRSESSMaxSessionIdle, 8501, "veksessionmanager: Exceeded Session Max Idling Time"},
      {VEKERREVTUnkown, 9004, "vekevent: Unkown Error"},
      {VEKERRHTTPClientResponse, 9500, "vekhttpclient: No Response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.entry->GetCode(), c.code);
    // GetMessage() returns a string_view, so this compares characters and not the addresses of the
    // two literals.
    EXPECT_EQ(c.entry->GetMessage(), c.message);
  }
}

TEST(VekErrorCatalogue, SharedCodesAreEqualButNotIdentical) {
  EXPECT_TRUE(VEKERRSIPHeader->Equal(VEKERRINVITERequired));
  EXPECT_NE(VEKERRSIPHeader, VEKERRINVITERequired);
  EXPECT_TRUE(VEKERRSTTSendFail->Equal(VEKERRSTTSendFail));
  EXPECT_FALSE(VEKERRSTTSendFail->Equal(VEKERRSTTFailInit));  // same message, other code
  // VEKERRTest has code 0, so a null argument must be turned away as null and not be taken for
  // code 0.
  EXPECT_FALSE(VEKERRTest->Equal(nullptr));
}

TEST(VekErr, CauseIsTheMessageTheGivenTextOrNone) {
  // A VekErr keeps only a plain pointer to its entry. Declared before `cases`, the entry is
  // destroyed after them.
  auto entry = NewVekError("custom failure", 42);
  struct Case {
    const char* name;
    VekErr err;
    std::optional<std::string> cause;
    // Null skips the check of Text(), used where the cause is worded by the standard library and
    // differs between platforms.
    const char* line;
  } cases[] = {
      {"entry alone", VekErr(entry.get()), "custom failure",
       "Code: 42, Message: custom failure, Error: custom failure"},
      {"with a cause", VekErr(entry.get(), "disk on fire"), "disk on fire",
       "Code: 42, Message: custom failure, Error: disk on fire"},
      {"without a cause", VekErr::WithoutCause(entry.get()), std::nullopt,
       "Code: 42, Message: custom failure, Error: <nil>"},
      {"from an error code", VekErr(entry.get(), std::make_error_code(std::errc::timed_out)),
       std::make_error_code(std::errc::timed_out).message(), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.err);
    EXPECT_EQ(c.err, entry.get());
    EXPECT_EQ(c.err.GetCode(), 42);
    EXPECT_EQ(c.err.GetMessage(), "custom failure");
    EXPECT_EQ(c.err.GetError(), c.cause);
    if (c.line != nullptr) {
      EXPECT_EQ(c.err.Text(), c.line);
    }
  }
}

TEST(VekErr, WrappingKeepsTheInnerFailureAndItsSystemError) {
  const VekErr inner(VEKERRNETReadError, "read tcp a->b: connection reset",
                     std::make_error_code(std::errc::connection_reset));
  // Wrap takes its argument by value, so `inner` is copied here and can still be compared below.
  const VekErr outer = VekErr::Wrap(VEKERRSTTFail, inner);
  EXPECT_EQ(outer, VEKERRSTTFail);
  EXPECT_EQ(outer.Cause(), inner.Text());  // the text the log has always shown
  ASSERT_NE(outer.Inner(), nullptr);
  EXPECT_EQ(*outer.Inner(), VEKERRNETReadError);
  EXPECT_EQ(outer.Inner()->Cause(), "read tcp a->b: connection reset");
  // No error code was handed to Wrap, so this one can only have come from the inner failure.
  EXPECT_EQ(outer.SystemError(), std::errc::connection_reset);
  EXPECT_EQ(VekErr(VEKERRSTTFail).Inner(), nullptr);
  EXPECT_FALSE(VekErr(VEKERRSTTFail, "why").SystemError());
  const VekErr fromCode(VEKERRFileOpen, std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(fromCode.SystemError(), std::errc::permission_denied);
  EXPECT_EQ(fromCode.Cause(), std::make_error_code(std::errc::permission_denied).message());
}

TEST(VekErr, SuccessIsEmptyAndComparesWithNull) {
  VekErr ok;
  EXPECT_FALSE(ok);
  EXPECT_EQ(ok, nullptr);
  EXPECT_EQ(VekErr(nullptr), ok);
  EXPECT_NE(VekErr(VEKERRTest), ok);
  EXPECT_EQ(ok.GetError(), std::nullopt);
  EXPECT_EQ(ok.Cause(), "");
  // Success reports code 0 and VEKERRTest has code 0 too. Equal must therefore look for an entry
  // first, or success would match a failure.
  EXPECT_FALSE(ok.Equal(VEKERRTest));
  // Results name the same failure when they name the same entry, whatever their causes.
  EXPECT_EQ(VekErr(VEKERRTest, "a"), VekErr(VEKERRTest, "b"));
  // `==` would be false here, as these are two entries. Equal goes by the code they share.
  EXPECT_TRUE(VekErr(VEKERRSIPHeader).Equal(VEKERRINVITERequired));
}

TEST(VekErr, PrintShowsCodeMessageAndCause) {
  auto entry = NewVekError("boom", 7);
  vektest::StdoutCapture out;
  VekErr(entry.get(), "no such file or directory").Print();
  VekErr::WithoutCause(entry.get()).Print();
  EXPECT_EQ(out.Finish(),
            "Code: 7, Message: boom, Error: no such file or directory\n"
            "Code: 7, Message: boom, Error: <nil>\n");
}

TEST(VekError, PrintWithCallerNamesTheRightFrame) {
  auto err = NewVekError("boom", 7);
  vektest::StdoutCapture out;
  // The call with depth 1 must stay on the very next line, because its own line number is what the
  // label shows. Anything put between the two, even a comment, makes the expected number wrong.
  int line = __LINE__ + 1;
  err->PrintWithCaller(1);
  err->PrintWithCaller(0);
  err->PrintWithCaller(5);  // not tracked: nothing written
  std::string text = out.Finish();
  // The line break is kept in `first`, so `second` starts right at the next label. Without any
  // line break, npos + 1 wraps to 0 and `first` is empty, which fails the comparison instead of
  // throwing.
  std::string first = text.substr(0, text.find('\n') + 1);
  EXPECT_EQ(first, "[vekerror_test.cpp:" + std::to_string(line) +
                       " vekerror_test.TestBody] Code: 7, Message: boom\n");
  std::string second = text.substr(first.size());
  // rfind with position 0 can match only at the start, so this is a prefix test. The line number
  // inside vekerror.cpp is left open, since it moves with edits there.
  EXPECT_EQ(second.rfind("[vekerror.cpp:", 0), 0u) << second;
  EXPECT_NE(second.find(" vekerror.PrintWithCaller] Code: 7, Message: boom\n"), std::string::npos)
      << second;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

// Many tasks fail the same operation at once, each for its own reason: every caller must be
// handed its own cause, never one another task attached meanwhile.
TEST(VekErr, EachCallerSeesItsOwnCauseUnderConcurrency) {
  auto fail = [](int task, int round) {
    return VekErr(VEKERRNETReadError,
                  "task " + std::to_string(task) + " round " + std::to_string(round));
  };
  std::atomic<int> mismatches{0};
  {
    // A jthread joins when it is destroyed, so leaving this block waits for all eight tasks before
    // the counter is read.
    std::vector<std::jthread> tasks;
    for (int t = 0; t < 8; ++t) {
      // `t` is captured by value because the loop changes it while the threads run; `fail` and
      // `mismatches` outlive the threads and go by reference.
      tasks.emplace_back([&, t] {
        for (int i = 0; i < 5000; ++i) {
          VekErr err = fail(t, i);
          std::this_thread::yield();  // let the others fail in between
          if (err != VEKERRNETReadError ||
              err.Cause() != "task " + std::to_string(t) + " round " + std::to_string(i)) {
            // Counting gives one verdict for all 8 * 5000 = 40000 rounds instead of a report for
            // each bad one.
            ++mismatches;
          }
        }
      });
    }
  }
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace vek
