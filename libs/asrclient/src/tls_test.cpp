// TLS connections against an independent peer (openssl s_server) and against the simulator,
// with a test PKI made at run time.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <string>

#include "asrclient.h"
#include "lvcsrsim/pki.h"
#include "lvcsrsim/server.h"
#include "openssl_server.h"
#include "tempdir.h"

namespace {

// GoogleTest builds a new fixture object for every test, so each test gets its own directory and
// its own freshly made certificates.
class asrTls : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // A fatal failure in SetUp keeps the test body from running, so no test works with empty
    // certificate paths.
    ASSERT_TRUE(lvcsrsim::makeTestPki(dir_.str(), &pki_, &error)) << error;
  }

  // A TLS head prepared with (check on) or without (check off) the client certificate and CA.
  LVCSR_SOCK_HEAD prepared(bool check) {
    // The checks in this helper are EXPECT and not ASSERT because GoogleTest's fatal assertions
    // cannot be used in a function that returns a value.
    LVCSR_SOCK_HEAD head{};
    if (check) {
      EXPECT_EQ(ASR_SVC_SSL(pki_.clientCert.c_str(), pki_.clientKey.c_str(), pki_.caCert.c_str(),
                            nullptr, &head),
                LVCSR_SUCCESS);
    } else {
      EXPECT_EQ(ASR_SVC_SSL(nullptr, nullptr, nullptr, nullptr, &head), LVCSR_SUCCESS);
    }
    EXPECT_EQ(head.nFlag, SSL_USED_ON);
    // The check mode follows from the arguments of ASR_SVC_SSL: with certificate, key and CA given
    // it is on, with null for all of them it is off.
    EXPECT_EQ(head.nCheck, check ? CRT_CHECK_ON : CRT_CHECK_OFF);
    EXPECT_NE(head.pContext, nullptr);
    // No connection exists yet. The mark for that is -1, since 0 is a valid descriptor.
    EXPECT_EQ(head.uSock, -1);
    // The context pointer goes out with the returned head. The caller has to end with
    // ASR_SVC_CLOS, which releases the context.
    return head;
  }

  // Reports the start error here and returns the outcome, so that the calling test can stop itself
  // with ASSERT_TRUE.
  bool startOpenssl(asrtest::OpensslServer& server, const asrtest::OpensslServer::Config& config) {
    std::string error;
    const bool ok = server.start(config, &error);
    EXPECT_TRUE(ok) << error;
    return ok;
  }

  vektest::TempDir dir_;
  lvcsrsim::TestPki pki_;
};

TEST_F(asrTls, ExchangeWithOpensslServer) {
  // The peer is the external openssl command. Without it the test is reported as skipped, not as
  // failed.
  if (!asrtest::OpensslServer::available()) {
    GTEST_SKIP() << "openssl command not installed";
  }
  asrtest::OpensslServer server;
  ASSERT_TRUE(startOpenssl(server, {pki_.serverCert, pki_.serverKey, false, {}}));
  LVCSR_SOCK_HEAD head = prepared(true);
  ASSERT_EQ(ASR_SVC_OPEN("127.0.0.1", server.port(), 3, 3, &head), LVCSR_SUCCESS);
  EXPECT_NE(head.pSSL, nullptr);
  EXPECT_GE(head.uSock, 0);
  EXPECT_EQ(head.nError, 0);

  // What the test writes to s_server goes to the client as the server's reply.
  server.send("000001 C          7 OPEN_OK");
  // The reply was written before the request is sent and waits in the connection until this call
  // reads it. Its 7 is the length of the body "OPEN_OK".
  EXPECT_EQ(ASR_SVC_RECG_OPEN(&head), LVCSR_SUCCESS);
  // The request's 4 is the length of "OPEN". s_server prints from its own process, so the test has
  // to wait for the text instead of looking once.
  EXPECT_TRUE(server.waitForOutput(" C          4 OPEN")) << server.output();
  EXPECT_EQ(ASR_SVC_CLOS(&head), LVCSR_SUCCESS);
  // Closing drops the context along with the session and the socket, so the head needs ASR_SVC_SSL
  // again before another TLS connection.
  EXPECT_EQ(head.pContext, nullptr);
  EXPECT_EQ(head.pSSL, nullptr);
  EXPECT_EQ(head.uSock, -1);
}

TEST_F(asrTls, CertificateCheckOnAndOffAgainstOpensslServer) {
  if (!asrtest::OpensslServer::available()) {
    GTEST_SKIP() << "openssl command not installed";
  }
  // With the check on, the server's certificate must come from the known CA, be in date and fit
  // the host. With it off, an unknown CA or another host's name is accepted. A server without a
  // certificate is still refused by an ordinary client whatever the check, because the two share
  // no cipher suite. It gets through just when the client offers anonymous suites and the check is
  // off.
  const struct {
    const char* name;
    asrtest::OpensslServer::Config server;
    bool check;
    const char* host;
    bool anonymousClient;  // the client also offers unauthenticated cipher suites
    LVCSR_RESULT expected;
  } cases[] = {
      {"trusted, check on",
       {pki_.serverCert, pki_.serverKey, false, {}},
       true,
       "127.0.0.1",
       false,
       LVCSR_SUCCESS},
      {"trusted, by name",
       {pki_.serverCert, pki_.serverKey, false, {}},
       true,
       "localhost",
       false,
       LVCSR_SUCCESS},
      {"trusted, check off",
       {pki_.serverCert, pki_.serverKey, false, {}},
       false,
       "127.0.0.1",
       false,
       LVCSR_SUCCESS},
      {"unknown CA, check on",
       {pki_.untrustedCert, pki_.untrustedKey, false, {}},
       true,
       "127.0.0.1",
       false,
       LVCSR_FAIL},
      {"unknown CA, check off",
       {pki_.untrustedCert, pki_.untrustedKey, false, {}},
       false,
       "127.0.0.1",
       false,
       LVCSR_SUCCESS},
      {"expired, check on",
       {pki_.expiredCert, pki_.expiredKey, false, {}},
       true,
       "127.0.0.1",
       false,
       LVCSR_FAIL},
      {"other host, check on",
       {pki_.wrongHostCert, pki_.wrongHostKey, false, {}},
       true,
       "127.0.0.1",
       false,
       LVCSR_FAIL},
      {"other host, check off",
       {pki_.wrongHostCert, pki_.wrongHostKey, false, {}},
       false,
       "127.0.0.1",
       false,
       LVCSR_SUCCESS},
      {"no certificate, check off", {"", "", true, {}}, false, "127.0.0.1", false, LVCSR_FAIL},
      {"no certificate, check on", {"", "", true, {}}, true, "127.0.0.1", false, LVCSR_FAIL},
      // A client that would accept an anonymous server still refuses it when checking.
      {"no certificate, anonymous client, check on",
       {"", "", true, {}},
       true,
       "127.0.0.1",
       true,
       LVCSR_FAIL},
      {"no certificate, anonymous client, check off",
       {"", "", true, {}},
       false,
       "127.0.0.1",
       true,
       LVCSR_SUCCESS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asrtest::OpensslServer server;
    ASSERT_TRUE(startOpenssl(server, c.server));
    LVCSR_SOCK_HEAD head = prepared(c.check);
    if (c.anonymousClient) {
      // TLS 1.3 has no anonymous cipher suites, so the version is capped at 1.2. OpenSSL also bars
      // such suites from security level 1 upwards, hence SECLEVEL=0. The context has to be changed
      // before ASR_SVC_OPEN, as a session takes its settings from the context when it is created.
      SSL_CTX_set_max_proto_version(head.pContext, TLS1_2_VERSION);
      SSL_CTX_set_cipher_list(head.pContext, "aNULL:@SECLEVEL=0");
      SSL_CTX_set_verify(head.pContext, SSL_VERIFY_NONE, nullptr);  // leave it to the check
    }
    EXPECT_EQ(ASR_SVC_OPEN(c.host, server.port(), 3, 3, &head), c.expected);
    if (c.expected == LVCSR_FAIL) {
      EXPECT_EQ(head.pSSL, nullptr);
      EXPECT_EQ(head.uSock, -1);  // the closed descriptor is not left behind
      LVCSR_RECOG_RESULT r{};
      // After a failed open the head can still be passed to other calls: they return LVCSR_FAIL.
      EXPECT_EQ(ASR_SVC_RECG_PROC(&head, &r), LVCSR_FAIL);
    } else {
      EXPECT_NE(head.pSSL, nullptr);
    }
    // A failed open leaves the context in the head, so the close is needed in both outcomes.
    EXPECT_EQ(ASR_SVC_CLOS(&head), LVCSR_SUCCESS);
    EXPECT_EQ(head.pContext, nullptr);
  }
}

TEST_F(asrTls, ReadFailureLeavesTheHeadUnusableUntilPreparedAgain) {
  if (!asrtest::OpensslServer::available()) {
    GTEST_SKIP() << "openssl command not installed";
  }
  asrtest::OpensslServer server;
  ASSERT_TRUE(startOpenssl(server, {pki_.serverCert, pki_.serverKey, false, {}}));
  LVCSR_SOCK_HEAD head = prepared(false);
  ASSERT_EQ(ASR_SVC_OPEN("127.0.0.1", server.port(), 3, 3, &head), LVCSR_SUCCESS);
  server.closeInput();  // s_server ends the connection
  // The read meets the end of the connection. The call then drops the session and keeps the reason
  // in nError.
  EXPECT_EQ(ASR_SVC_RECG_OPEN(&head), LVCSR_FAIL);
  EXPECT_EQ(head.pSSL, nullptr);
  EXPECT_NE(head.nError, 0);

  // Every later call fails at the head check: the fetch does not even clear the record.
  LVCSR_RECOG_RESULT r{};
  // The 99 is a marker: if it is still there after the call, the record was not touched.
  r.nCount = 99;
  EXPECT_EQ(ASR_SVC_RECG_PROC(&head, &r), LVCSR_FAIL);
  EXPECT_EQ(r.nCount, 99);
  LVCSR_DATA_INFO info{};
  LVCSR_EPD_INFO epd;
  EXPECT_EQ(ASR_SVC_RECG_SET_LIST(&head, &info), LVCSR_FAIL);
  EXPECT_EQ(ASR_SVC_RECG_DATA(&head, "abc", 3, 0, &epd), LVCSR_FAIL);
  EXPECT_EQ(ASR_SVC_RECG_CLOS(&head), LVCSR_FAIL);
  // ASR_SVC_CLOS succeeds even on a head that the calls above refuse, so cleaning up does not
  // depend on the connection.
  EXPECT_EQ(ASR_SVC_CLOS(&head), LVCSR_SUCCESS);

  // Without preparing again the head has no context: connecting fails cleanly.
  lvcsrsim::ServerOptions options;
  options.tls = true;
  options.certFile = pki_.serverCert;
  options.keyFile = pki_.serverKey;
  lvcsrsim::Server sim(options);
  ASSERT_TRUE(sim.start());
  // The server is up and speaks TLS, and the same one accepts the head below once it is prepared.
  // The failure therefore comes from the head alone.
  EXPECT_EQ(ASR_SVC_OPEN("127.0.0.1", sim.port(), 3, 3, &head), LVCSR_FAIL);
  EXPECT_EQ(ASR_SVC_CLOS(&head), LVCSR_SUCCESS);

  // Closed and prepared again, the same head works.
  head = prepared(true);
  ASSERT_EQ(ASR_SVC_OPEN("127.0.0.1", sim.port(), 3, 3, &head), LVCSR_SUCCESS);
  EXPECT_EQ(ASR_SVC_RECG_OPEN(&head), LVCSR_SUCCESS);
  EXPECT_EQ(ASR_SVC_CLOS(&head), LVCSR_SUCCESS);
}

TEST_F(asrTls, UtteranceOverTlsWithClientCertificate) {
  lvcsrsim::ServerOptions options;
  options.tls = true;
  options.certFile = pki_.serverCert;
  options.keyFile = pki_.serverKey;
  options.clientCaFile = pki_.caCert;
  lvcsrsim::Script script;
  // The 2 matches the two chunks sent below: the end of speech is expected after the second.
  script.utterances.push_back(lvcsrsim::utteranceOf({"보안", "연결"}, 2));
  lvcsrsim::Server sim(options, script);
  ASSERT_TRUE(sim.start());

  // Both the plain and the encrypted form of the key are tried. The password is passed each time
  // and does no harm with the plain key.
  for (const std::string& key : {pki_.clientKey, pki_.clientKeyEncrypted}) {
    LVCSR_SOCK_HEAD head{};
    ASSERT_EQ(ASR_SVC_SSL(pki_.clientCert.c_str(), key.c_str(), pki_.caCert.c_str(),
                          pki_.keyPassword.c_str(), &head),
              LVCSR_SUCCESS);
    ASSERT_EQ(ASR_SVC_OPEN("localhost", sim.port(), 3, 3, &head), LVCSR_SUCCESS) << key;
    // The 6 is the length of "secret" without its terminator.
    LVCSR_DATA_AUTHENTICATION auth{6, "secret"};
    EXPECT_EQ(ASR_SVC_SET_AUTH(&head, &auth), LVCSR_SUCCESS);
    EXPECT_EQ(ASR_SVC_RECG_OPEN(&head), LVCSR_SUCCESS);
    // Set to another value first, so that the EPD_FOUND checked below must have been written by
    // the client.
    LVCSR_EPD_INFO epd = RECEIV_OK;
    const std::string chunk(1600, '\0');
    EXPECT_EQ(ASR_SVC_RECG_DATA(&head, chunk.data(), 1600, 0, &epd), LVCSR_SUCCESS);
    EXPECT_EQ(ASR_SVC_RECG_DATA(&head, chunk.data(), 1600, 0, &epd), LVCSR_SUCCESS);
    EXPECT_EQ(epd, EPD_FOUND);
    LVCSR_RECOG_RESULT r{};
    ASSERT_EQ(ASR_SVC_RECG_PROC(&head, &r), LVCSR_SUCCESS);
    ASSERT_EQ(r.nCount, 2);
    EXPECT_STREQ(r.pDataResult[1].pTokenStr, "연결");
    ASR_SVC_RECG_PROC_FREE(&r);
    EXPECT_EQ(ASR_SVC_RECG_CLOS(&head), LVCSR_SUCCESS);
    EXPECT_EQ(ASR_SVC_CLOS(&head), LVCSR_SUCCESS);
  }
  // The count covers both passes of the loop, as they share one simulator.
  EXPECT_EQ(sim.handshakeFailures(), 0);
}

TEST_F(asrTls, CleanCloseByTheServerIsAZeroReturn) {
  lvcsrsim::ServerOptions options;
  options.tls = true;
  options.certFile = pki_.serverCert;
  options.keyFile = pki_.serverKey;
  lvcsrsim::Script script;
  // ASR_SVC_RECG_SET_LIST sends the request SET_LEXICON, so the connection opens normally and ends
  // while the client waits for that reply.
  script.faults["SET_LEXICON"] = lvcsrsim::Fault::HangUp;
  lvcsrsim::Server sim(options, script);
  ASSERT_TRUE(sim.start());
  LVCSR_SOCK_HEAD head = prepared(true);
  ASSERT_EQ(ASR_SVC_OPEN("127.0.0.1", sim.port(), 3, 3, &head), LVCSR_SUCCESS);
  LVCSR_DATA_INFO info{0, -1, CODEC_RAW_8K, CHAR_SET_UTF8, SERVER_EPD_USED_ON, SCORE_USED_OFF};
  EXPECT_EQ(ASR_SVC_RECG_SET_LIST(&head, &info), LVCSR_FAIL);
  // OpenSSL reports this code when the peer has sent its close_notify alert. A connection cut
  // without the alert gives a different code, so the test also depends on the simulator shutting
  // TLS down in order.
  EXPECT_EQ(head.nError, SSL_ERROR_ZERO_RETURN);
  EXPECT_EQ(head.pSSL, nullptr);
  EXPECT_EQ(ASR_SVC_CLOS(&head), LVCSR_SUCCESS);
}

TEST_F(asrTls, HandshakeWithAPlainServerFails) {
  lvcsrsim::Server sim;  // plain TCP: it does not speak TLS
  ASSERT_TRUE(sim.start());
  // The check is off, so the failure cannot come from judging a certificate.
  LVCSR_SOCK_HEAD head = prepared(false);
  // A plain server need not answer the handshake at all. The time-outs keep the call from waiting
  // without end.
  EXPECT_EQ(ASR_SVC_OPEN("127.0.0.1", sim.port(), 2, 1, &head), LVCSR_FAIL);
  EXPECT_EQ(head.pSSL, nullptr);
  EXPECT_EQ(ASR_SVC_CLOS(&head), LVCSR_SUCCESS);
}

}  // namespace
