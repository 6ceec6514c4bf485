// The stand-alone build's trace log and banner.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "asrclient.h"
#include "lvcsrsim/pki.h"
#include "lvcsrsim/server.h"
#include "openssl_server.h"
#include "tempdir.h"
#include "working_directory.h"

// The declaration must agree with the definition by hand: with C linkage the parameter types are
// not part of the symbol, so a mismatch would still link.
extern "C" void ASR_LOG_TRAC(int64_t uSOCK, char cGUBN, const char* cFRMT, ...);

namespace {

// Whether `text` begins with `pattern`, where '9' stands for any digit and '?' for 'N' or 'E'.
bool shaped(const std::string& text, const std::string& pattern, bool whole = false) {
  // A text shorter than the pattern is refused first, so the loop below never reads past its end.
  if (text.size() < pattern.size() || (whole && text.size() != pattern.size())) {
    return false;
  }
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char p = pattern[i], c = text[i];
    // A '9' or '?' in a pattern cannot stand for itself, so fixed parts of a pattern must not
    // contain them.
    const bool ok = p == '9' ? (c >= '0' && c <= '9') : p == '?' ? (c == 'N' || c == 'E') : c == p;
    if (!ok) {
      return false;
    }
  }
  return true;
}

// The log file is opened relative to the working directory. Each test therefore moves into a
// temporary directory of its own and finds no lines but its own.
class asrTrace : public ::testing::Test {
 protected:
  asrTrace() : cwd_(dir_.str()) {}

  // Every line of every day file written into the working directory.
  std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      // Any file that is not named like a day file fails the test, so nothing else may be put into
      // this directory.
      EXPECT_TRUE(shaped(name, "9999.LOG", true)) << name;
      std::istringstream in(vektest::ReadWholeFile(entry.path().string()));
      for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
      }
    }
    return lines;
  }

  // Searches line by line and reads the files anew at each call. A text that spans a line feed is
  // therefore never found.
  bool logged(const std::string& text) const {
    for (const std::string& line : logLines()) {
      if (line.find(text) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  // Must stay declared before cwd_: members are built in this order and destroyed in reverse, so
  // the directory exists before it is entered and the change of directory ends first.
  vektest::TempDir dir_;
  asrtest::WorkingDirectory cwd_;
};

TEST_F(asrTrace, LinesGoToTheDayFileAndStandardOutputWithoutTheSecret) {
  const std::string secret = "QwErTyUiOpAsDf";
  lvcsrsim::Script script;
  script.authCode = secret;
  script.utterances.push_back(lvcsrsim::utteranceOf({"로그"}));
  lvcsrsim::Server sim({}, script);
  ASSERT_TRUE(sim.start());

  // Whatever is printed from here on must be log output, because the captured text is later
  // compared with the file as a whole.
  testing::internal::CaptureStdout();
  LVCSR_SOCK_HEAD head{};
  ASSERT_EQ(ASR_SVC_OPEN("127.0.0.1", sim.port(), 2, 2, &head), LVCSR_SUCCESS);
  // The 14 is the length of the secret.
  LVCSR_DATA_AUTHENTICATION auth{14, secret.c_str()};
  EXPECT_EQ(ASR_SVC_SET_AUTH(&head, &auth), LVCSR_SUCCESS);
  EXPECT_EQ(ASR_SVC_RECG_OPEN(&head), LVCSR_SUCCESS);
  LVCSR_RECOG_RESULT r{};
  EXPECT_EQ(ASR_SVC_RECG_PROC(&head, &r), LVCSR_SUCCESS);
  ASR_SVC_RECG_PROC_FREE(&r);
  EXPECT_EQ(ASR_SVC_RECG_CLOS(&head), LVCSR_SUCCESS);
  EXPECT_EQ(ASR_SVC_CLOS(&head), LVCSR_SUCCESS);
  const std::string printed = testing::internal::GetCapturedStdout();

  const std::vector<std::string> lines = logLines();
  ASSERT_FALSE(lines.empty());
  // Some messages end in a line feed of their own: their closing bracket stands on the next line.
  std::string all;
  for (const std::string& line : lines) {
    EXPECT_TRUE(shaped(line, "[ASR][999][?][99/99 99:99:99:999] : [") || line == "]") << line;
    // getline removed the line feed, so it is put back for the comparison with the printed text.
    all += line + "\n";
  }
  EXPECT_EQ(printed, all);  // the same lines, in the same order, on standard output

  EXPECT_TRUE(
      logged("[ ASR_SVC_OPEN ] : HOST Connent(127.0.0.1:" + std::to_string(sim.port()) + ")"));
  EXPECT_TRUE(logged("[ ASR_SVC_SET_AUTH ] : Send packets Successed(75)"));
  EXPECT_TRUE(logged("[ ASR_SVC_SET_AUTH ] : Successed"));
  // The two texts are looked up separately and need not stand in the same line.
  EXPECT_TRUE(logged("[E][") && logged("[ ASR_SVC_RECG_OPEN ] : Receive packets Successed("));
  EXPECT_TRUE(logged("[ ASR_SVC_RECG_SUB_PROC ] : Message Size(11:8)"));
  EXPECT_TRUE(logged("[ ASR_SVC_CLOS ] : Successed ["));
  // The authentication messages were found above, so the secret's absence cannot be due to an
  // empty log.
  EXPECT_EQ(all.find(secret), std::string::npos);
  EXPECT_EQ(printed.find(secret), std::string::npos);
}

TEST_F(asrTrace, RefusedAndUnintelligibleAuthenticationAreToldApart) {
  // The caller gets LVCSR_FAIL in both cases, so the log alone tells them apart. Both runs write
  // to the same directory, and the checks after the loop search the lines of both.
  for (lvcsrsim::Fault fault : {lvcsrsim::Fault::Nack, lvcsrsim::Fault::Garbage}) {
    lvcsrsim::Script script;
    script.faults["SET_AUTHENTICATION"] = fault;
    lvcsrsim::Server sim({}, script);
    ASSERT_TRUE(sim.start());
    testing::internal::CaptureStdout();
    LVCSR_SOCK_HEAD head{};
    ASSERT_EQ(ASR_SVC_OPEN("127.0.0.1", sim.port(), 2, 2, &head), LVCSR_SUCCESS);
    LVCSR_DATA_AUTHENTICATION auth{4, "abcd"};
    EXPECT_EQ(ASR_SVC_SET_AUTH(&head, &auth), LVCSR_FAIL);
    ASR_SVC_CLOS(&head);
    testing::internal::GetCapturedStdout();
  }
  // The bracket is the one that closes the log line, so a message that goes on after "Failed" does
  // not match.
  EXPECT_TRUE(logged("[ ASR_SVC_SET_AUTH ] : Failed]"));
  EXPECT_TRUE(logged("[ ASR_SVC_SET_AUTH ] : Receive data packets Failed(35), "));
}

TEST_F(asrTrace, AServerWithoutCertificateIsNamedInTheLog) {
  if (!asrtest::OpensslServer::available()) {
    GTEST_SKIP() << "openssl command not installed";
  }
  lvcsrsim::TestPki pki;
  // The certificates get a directory of their own, since logLines() fails on any file that is not
  // a day file.
  vektest::TempDir certs;
  std::string error;
  ASSERT_TRUE(lvcsrsim::makeTestPki(certs.str(), &pki, &error)) << error;
  asrtest::OpensslServer server;
  ASSERT_TRUE(server.start({"", "", true, {}}, &error)) << error;

  testing::internal::CaptureStdout();
  LVCSR_SOCK_HEAD head{};
  ASSERT_EQ(ASR_SVC_SSL(pki.clientCert.c_str(), pki.clientKey.c_str(), pki.caCert.c_str(), nullptr,
                        &head),
            LVCSR_SUCCESS);
  // Let the handshake itself through, so that the check after it meets the missing certificate.
  SSL_CTX_set_max_proto_version(head.pContext, TLS1_2_VERSION);
  // Anonymous suites need TLS 1.2 or older and security level 0. Without them the handshake would
  // fail first and the message looked for below would not be logged.
  SSL_CTX_set_cipher_list(head.pContext, "aNULL:@SECLEVEL=0");
  SSL_CTX_set_verify(head.pContext, SSL_VERIFY_NONE, nullptr);
  EXPECT_EQ(ASR_SVC_OPEN("127.0.0.1", server.port(), 3, 3, &head), LVCSR_FAIL);
  EXPECT_EQ(ASR_SVC_CLOS(&head), LVCSR_SUCCESS);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(logged("[ SSL ] : CertificateCheck Error : Not Found Certificate"));
}

TEST_F(asrTrace, MessagesAreCutAt4000Bytes) {
  const std::string longText(5000, 'x');
  testing::internal::CaptureStdout();
  // The 5000 bytes are cut twice: the message buffer of 4096 keeps 4095 of them, then the line
  // format keeps 4000. The 3 is just printed as 003 and not used as a socket.
  ASR_LOG_TRAC(3, 'N', "%s", longText.c_str());
  testing::internal::GetCapturedStdout();
  const std::vector<std::string> lines = logLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find("[ASR][003][N]["), 0u);
  EXPECT_NE(lines[0].find("] : [" + std::string(4000, 'x') + "]"), std::string::npos);
  // The check above shows 4000 bytes followed by the bracket, and this one that no longer run
  // exists.
  EXPECT_EQ(lines[0].find(std::string(4001, 'x')), std::string::npos);
}

TEST_F(asrTrace, VersionBanner) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(ASR_VERSION(), LVCSR_SUCCESS);
  const std::string banner = testing::internal::GetCapturedStdout();
  // The whole output must match, so the banner is the one thing printed. Its version holds no '9'
  // and is compared literally.
  EXPECT_TRUE(shaped(banner, "VIZEVA DLL Ver. 2.3.6.2 9999-99-99 99:99:99.999\r\n", true))
      << banner;
  EXPECT_TRUE(logLines().empty());  // the banner is not a log line
}

}  // namespace
