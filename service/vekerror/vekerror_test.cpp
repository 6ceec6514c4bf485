#include "vekerror.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(c.entry->GetMessage(), c.message);
  }
}

TEST(VekErrorCatalogue, SharedCodesAreEqualButNotIdentical) {
  EXPECT_TRUE(VEKERRSIPHeader->Equal(VEKERRINVITERequired));
  EXPECT_NE(VEKERRSIPHeader, VEKERRINVITERequired);
  EXPECT_TRUE(VEKERRSTTSendFail->Equal(VEKERRSTTSendFail));
  EXPECT_FALSE(VEKERRSTTSendFail->Equal(VEKERRSTTFailInit));  // same message, other code
  EXPECT_FALSE(VEKERRTest->Equal(nullptr));
}

TEST(VekError, NewValueStartsWithItsMessageAsCause) {
  auto err = NewVekError("custom failure", 42);
  EXPECT_EQ(err->GetCode(), 42);
  EXPECT_EQ(err->GetError(), "custom failure");
  err->SetError("disk on fire");
  EXPECT_EQ(err->GetError(), "disk on fire");
  err->ClearError();
  EXPECT_EQ(err->GetError(), std::nullopt);
}

TEST(VekError, PrintShowsCodeMessageAndCause) {
  auto err = NewVekError("boom", 7);
  err->SetError("no such file or directory");
  vektest::StdoutCapture out;
  err->Print();
  err->ClearError();
  err->Print();
  EXPECT_EQ(out.Finish(),
            "Code: 7, Message: boom, Error: no such file or directory\n"
            "Code: 7, Message: boom, Error: <nil>\n");
}

TEST(VekError, PrintWithCallerNamesTheRightFrame) {
  auto err = NewVekError("boom", 7);
  vektest::StdoutCapture out;
  int line = __LINE__ + 1;
  err->PrintWithCaller(1);
  err->PrintWithCaller(0);
  err->PrintWithCaller(5);  // not tracked: nothing written
  std::string text = out.Finish();
  std::string first = text.substr(0, text.find('\n') + 1);
  EXPECT_EQ(first, "[vekerror_test.cpp:" + std::to_string(line) +
                       " vekerror_test.TestBody] Code: 7, Message: boom\n");
  std::string second = text.substr(first.size());
  EXPECT_EQ(second.rfind("[vekerror.cpp:", 0), 0u) << second;
  EXPECT_NE(second.find(" vekerror.PrintWithCaller] Code: 7, Message: boom\n"), std::string::npos)
      << second;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

TEST(VekError, CausesAttachSafelyFromManyTasks) {
  std::vector<std::jthread> tasks;
  for (int t = 0; t < 8; ++t) {
    tasks.emplace_back([t] {
      for (int i = 0; i < 2000; ++i) {
        VEKERRTest->SetError("cause " + std::to_string(t));
        auto cause = VEKERRTest->GetError();
        ASSERT_TRUE(cause.has_value());
        ASSERT_EQ(cause->rfind("cause ", 0), 0u);
      }
    });
  }
}

}  // namespace
}  // namespace vek
