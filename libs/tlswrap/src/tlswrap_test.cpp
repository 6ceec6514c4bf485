// tlswrap against real TLS peers on loopback: tlswrap's own server side in a thread, with a test
// PKI made at run time.
#include <gtest/gtest.h>
#include <iconv.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

#include "loopback.h"
#include "lvcsrsim/pki.h"
#include "tempdir.h"
#include "tlswrap.h"

namespace {

// The texts as the system writes them (UTF-8 here), converted to EUC-KR by the C library.
std::string eucKr(const std::string& utf8) {
  iconv_t cd = iconv_open("EUC-KR", "UTF-8");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  // Twice the input length plus some slack is ample for EUC-KR; the unused tail is cut off after
  // the conversion.
  std::string out(utf8.size() * 2 + 8, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size();
  char* o = out.data();
  size_t outLeft = out.size();
  EXPECT_NE(iconv(cd, &in, &inLeft, &o, &outLeft), static_cast<size_t>(-1));
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

// Covers the kinds 0 to 10 and values on both sides of that range, which share one fallback text.
TEST(tlswrapErrors, TextOfEveryErrorKindIsStoredInEucKr) {
  const std::string unknown = "알 수 없는 오류";
  const struct {
    int64_t code;
    std::string text;
  } cases[] = {
      {0, "SSL_ERROR_NONE: 정상입니다."},
      {1, "SSL_ERROR_SSL: SSL 라이브러리에서 오류가 발생하였거나 SSL 처리되지 않은 소켓 입니다."},
      {2, "SSL_ERROR_WANT_READ: 읽을 수있는 데이터가 없습니다."},
      {3, "SSL_ERROR_WANT_WRITE: 데이터 전송이 차단되었습니다."},
      {4,
       "SSL_ERROR_WANT_X509_LOOKUP: 설정된 응용 프로그램 콜백이 다시 호출하도록 요청되어 작업이 "
       "완료되지 않았습니다."},
      {5, "SSL_ERROR_SYSCALL: I/O 오류가 발생했습니다."},
      {6, "SSL_ERROR_ZERO_RETURN: TLS/SSL 연결이 닫혔습니다."},
      {7,
       "SSL_ERROR_WANT_CONNECT: SSL 세션 연결이 완료되지 않았기 때문에 처리가 성공적으로 완료되지 "
       "않았습니다."},
      {8, "SSL_ERROR_WANT_ACCEPT: connect/accept에서 호출이 차단됩니다."},
      {9,
       "SSL_ERROR_WANT_ASYNC: 비동기 엔진이 데이터를 처리 중 이므로 작업이 완료되지 않았습니다."},
      {10,
       "SSL_ERROR_WANT_ASYNC_JOB: 풀에서 사용할 수 있는 비동기 작업이 없으므로 비동기 작업을 "
       "시작할 수 없습니다."},
      {11, unknown},
      {-1, unknown},
      {INT64_MAX, unknown},
  };
  for (const auto& c : cases) {
    // The kind is written straight into the head, because looking up its text needs neither a
    // context nor a session.
    LVCSR_SOCK_HEAD head{};
    head.nError = c.code;
    EXPECT_EQ(ErrorCode(&head), c.code);
    EXPECT_EQ(std::string(ErrorMessage(&head)), eucKr(c.text)) << "code " << c.code;
  }
}

TEST(tlswrapContext, InitAndCloseClearTheHead) {
  LVCSR_SOCK_HEAD head{};
  head.uSock = 42;
  head.nError = 5;
  SSLClose(&head);  // neither session nor context: only the numbers change
  EXPECT_EQ(head.uSock, 0);
  EXPECT_EQ(head.nError, 0);

  // Stale numbers are planted again to show that SSLInit clears them too, before a context is
  // created and released.
  head.uSock = 7;
  head.nError = 3;
  SSLInit(&head);
  CreateClientContext(&head);
  ASSERT_NE(head.pContext, nullptr);
  EXPECT_EQ(head.uSock, 0);
  SSLClose(&head);
  EXPECT_EQ(head.pContext, nullptr);
  EXPECT_EQ(head.pSSL, nullptr);
}

// Gives each test its own freshly made certificates and keys in a temporary directory that lasts
// as long as the fixture. A failure in SetUp is fatal, so the test body does not run without them.
class tlswrapPki : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(lvcsrsim::makeTestPki(dir_.str(), &pki_, &error)) << error;
  }
  vektest::TempDir dir_;
  lvcsrsim::TestPki pki_;
};

TEST_F(tlswrapPki, CertificateLoadChecksFilesKeyMatchAndPassPhrase) {
  const std::string missing = (dir_.path() / "missing.pem").string();
  const struct {
    std::string cert, key;
    const char* pass;
    LVCSR_SSL_RESULT expected;
  } cases[] = {
      {pki_.clientCert, pki_.clientKey, nullptr, SSL_SUCCESS},
      {pki_.clientCert, pki_.clientKeyEncrypted, "lvcsr-test-pass", SSL_SUCCESS},
      {pki_.clientCert, pki_.clientKeyEncrypted, "wrong", SSL_FAIL},
      {pki_.clientCert, pki_.clientKeyEncrypted, nullptr, SSL_FAIL},  // no prompt on a terminal
      {pki_.clientCert, pki_.serverKey, nullptr, SSL_FAIL},           // key of another certificate
      {missing, pki_.clientKey, nullptr, SSL_FAIL},
      {pki_.clientCert, missing, nullptr, SSL_FAIL},
  };
  for (const auto& c : cases) {
    // A new head and context per case keep a certificate or key loaded by one case from affecting
    // the next.
    LVCSR_SOCK_HEAD head{};
    SSLInit(&head);
    CreateClientContext(&head);
    EXPECT_EQ(CertificateLoad(&head, c.cert.c_str(), c.key.c_str(), c.pass), c.expected)
        << c.cert << " / " << c.key;
    SSLClose(&head);
  }
}

TEST_F(tlswrapPki, CaCheckNeedsAReadableCaFile) {
  LVCSR_SOCK_HEAD head{};
  SSLInit(&head);
  CreateClientContext(&head);
  EXPECT_EQ(CACheck(&head, pki_.caCert.c_str()), SSL_SUCCESS);
  // The same context accepted a good file just before, so this shows that a failed load is
  // reported even when trust is already set up.
  EXPECT_EQ(CACheck(&head, (dir_.path() / "missing.pem").string().c_str()), SSL_FAIL);
  SSLClose(&head);
  EXPECT_EQ(CACheck(&head, pki_.caCert.c_str()), SSL_FAIL);  // no context any more
}

TEST_F(tlswrapPki, ExpiresCheckReportsEachFailureOnStandardOutput) {
  // This file opens but holds no PEM block, which leads to the "Not Found Certificate" message
  // instead of the open error.
  const std::string notPem = (dir_.path() / "not.pem").string();
  FILE* f = fopen(notPem.c_str(), "w");
  fputs("this is no certificate\n", f);
  fclose(f);
  const struct {
    std::string path;
    LVCSR_SSL_RESULT expected;
    std::string printed;
  } cases[] = {
      {pki_.serverCert, SSL_SUCCESS, ""},
      {pki_.expiredCert, SSL_FAIL, "SSL Certificate Expired \n"},
      {(dir_.path() / "missing.pem").string(), SSL_FAIL, "SSL Certificate File Open Error \n"},
      {notPem, SSL_FAIL, "SSL Not Found Certificate (Path: " + notPem + ") \n"},
  };
  for (const auto& c : cases) {
    // Output is captured per case so that the exact text is compared, including no output at all
    // for a valid certificate.
    testing::internal::CaptureStdout();
    EXPECT_EQ(ExpiresCheck(c.path.c_str()), c.expected) << c.path;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
  }
}

// A TLS server of tlswrap's own on one end of a loopback pair, run in a thread.
class TlsPair {
 public:
  using ServerSetup = std::function<void(LVCSR_SOCK_HEAD&)>;
  using ServerWork = std::function<void(LVCSR_SOCK_HEAD&, int fd)>;

  // The socket pair is made before the thread starts, so the client end is usable at once. The
  // thread works on copies of the paths and callbacks, but anything a callback captures by
  // reference must outlive the thread. Setup runs before the handshake because sessions take their
  // settings from the context; work runs only after a successful handshake.
  TlsPair(const std::string& cert, const std::string& key, ServerSetup setup, ServerWork work) {
    sockets_ = asrtest::loopbackPair();
    server_ = std::thread([=, this] {
      LVCSR_SOCK_HEAD head{};
      SSLInit(&head);
      CreateServerContext(&head);
      CertificateLoad(&head, cert.c_str(), key.c_str(), nullptr);
      if (setup) {
        setup(head);
      }
      serverResult_ = ServerSockSetting(&head, sockets_.server);
      // Kept here because SSLClose resets nError to 0.
      serverError_ = head.nError;
      if (serverResult_ == SSL_SUCCESS && work) {
        work(head, sockets_.server);
      }
      SSLClose(&head);
      // The server thread closes its own end, since tlswrap leaves sockets to their owner.
      close(sockets_.server);
    });
  }
  // The client end goes first: a server still waiting in its handshake or in a read then sees the
  // connection end, and the join can finish. Destroying a thread that was never joined would
  // terminate the process.
  ~TlsPair() {
    closeClient();
    join();
  }
  // Closing the client end lets a server that still waits for it finish.
  void closeClient() {
    // The -1 mark keeps a second call from closing a descriptor number that has since been given
    // to something else.
    if (sockets_.client >= 0) {
      close(sockets_.client);
      sockets_.client = -1;
    }
  }
  void join() {
    // A test may join early to read results; the destructor then finds nothing left to join.
    if (server_.joinable()) {
      server_.join();
    }
  }
  // The pair keeps ownership of this descriptor, so tests use it without closing it.
  int clientFd() const { return sockets_.client; }
  // The server thread writes this result and the error kind without a lock, so both are read only
  // after join().
  LVCSR_SSL_RESULT serverResult() const { return serverResult_; }
  int64_t serverError() const { return serverError_; }

 private:
  asrtest::SocketPair sockets_;
  std::thread server_;
  LVCSR_SSL_RESULT serverResult_ = SSL_FAIL;
  int64_t serverError_ = 0;
};

// TLS 1.3 has no anonymous cipher suites, hence the cap at 1.2. OpenSSL's security levels above 0
// forbid suites without authentication, so the level is lowered as well.
void allowAnonymous(LVCSR_SOCK_HEAD& head) {
  SSL_CTX_set_max_proto_version(head.pContext, TLS1_2_VERSION);
  SSL_CTX_set_cipher_list(head.pContext, "aNULL:@SECLEVEL=0");
}

TEST_F(tlswrapPki, HandshakeThenReadAndWriteBothWays) {
  // Declared before the pair so that it outlives the server thread, which writes to it. The test
  // reads it only after the join.
  std::string serverGot;
  TlsPair pair(pki_.serverCert, pki_.serverKey, nullptr, [&](LVCSR_SOCK_HEAD& h, int) {
    char buf[16] = {};
    if (Read(&h, buf, sizeof buf) == 5) {
      serverGot.assign(buf, 5);
    }
    Write(&h, "world!", 6);
  });
  LVCSR_SOCK_HEAD head{};
  SSLInit(&head);
  CreateClientContext(&head);
  ASSERT_EQ(CACheck(&head, pki_.caCert.c_str()), SSL_SUCCESS);
  // ClientSockSetting prints its connection line to standard output; capturing it lets the text be
  // checked.
  testing::internal::CaptureStdout();
  ASSERT_EQ(ClientSockSetting(&head, pair.clientFd()), SSL_SUCCESS);
  const std::string printed = testing::internal::GetCapturedStdout();
  // Searching backwards from position 0 is a prefix test. "TLSv1" is left open at the end so that
  // both TLSv1.2 and TLSv1.3 match.
  EXPECT_EQ(
      printed.rfind(
          "SSL connection on socket " + std::to_string(pair.clientFd()) + ",Version: TLSv1", 0),
      0u)
      << printed;
  EXPECT_NE(printed.find(", Cipher: "), std::string::npos);
  EXPECT_EQ(head.uSock, pair.clientFd());
  EXPECT_EQ(CertificateCheck(&head), SSL_SUCCESS);
  EXPECT_EQ(head.nError, 0);

  EXPECT_EQ(Write(&head, "hello", 5), 5);
  // The zeroed buffer supplies the terminator for the six bytes read, since Read adds none.
  char buf[16] = {};
  EXPECT_EQ(Read(&head, buf, sizeof buf), 6);
  EXPECT_EQ(std::string(buf), "world!");
  pair.join();
  EXPECT_EQ(serverGot, "hello");
  SSLClose(&head);
}

TEST_F(tlswrapPki, CleanCloseByThePeerEndsTheSession) {
  // SSL_shutdown sends the close alert, which the client's Read sees as an orderly end: it returns
  // -1 with SSL_ERROR_ZERO_RETURN and drops the session.
  TlsPair pair(pki_.serverCert, pki_.serverKey, nullptr,
               [](LVCSR_SOCK_HEAD& h, int) { SSL_shutdown(h.pSSL); });
  LVCSR_SOCK_HEAD head{};
  SSLInit(&head);
  CreateClientContext(&head);
  testing::internal::CaptureStdout();
  ASSERT_EQ(ClientSockSetting(&head, pair.clientFd()), SSL_SUCCESS);
  testing::internal::GetCapturedStdout();
  char buf[8];
  EXPECT_EQ(Read(&head, buf, sizeof buf), -1);
  EXPECT_EQ(head.nError, SSL_ERROR_ZERO_RETURN);
  EXPECT_EQ(head.pSSL, nullptr);
  // Without a session every further call fails at once.
  EXPECT_EQ(Write(&head, "x", 1), -1);
  EXPECT_EQ(Read(&head, buf, sizeof buf), -1);
  SSLClose(&head);
}

TEST_F(tlswrapPki, WritingToAVanishedPeerFailsWithoutSigpipe) {
  TlsPair pair(pki_.serverCert, pki_.serverKey, nullptr, [](LVCSR_SOCK_HEAD&, int fd) {
    shutdown(fd, SHUT_RDWR);  // gone, without a close alert
  });
  LVCSR_SOCK_HEAD head{};
  SSLInit(&head);
  CreateClientContext(&head);
  testing::internal::CaptureStdout();
  ASSERT_EQ(ClientSockSetting(&head, pair.clientFd()), SSL_SUCCESS);
  testing::internal::GetCapturedStdout();
  // Waiting for the thread ensures that the server's end is shut down before the first write.
  pair.join();
  const std::string block(64 * 1024, 'x');
  int64_t rc = 0;
  // Early writes can still succeed by landing in the socket buffer, so blocks of 64 KiB are sent
  // until one fails, with a limit of 100 to keep the test finite.
  for (int i = 0; i < 100 && rc != -1; ++i) {
    rc = Write(&head, block.data(), static_cast<int64_t>(block.size()));
  }
  EXPECT_EQ(rc, -1);  // and the process is still here
  EXPECT_EQ(head.pSSL, nullptr);
  EXPECT_NE(head.nError, 0);
  SSLClose(&head);
}

// Client-side outcomes against servers with various certificates.
TEST_F(tlswrapPki, HandshakeAndCertificateCheckAgainstServerCertificates) {
  // The rows show who rejects a bad certificate. With the CA loaded, the handshake itself fails;
  // without it, the handshake succeeds and only CertificateCheck reports the unknown issuer. The
  // same certificate for another host fails or passes depending on the name the client requires.
  const struct {
    const char* name;
    std::string cert, key;
    bool verify;       // client trusts the CA and requires verification
    const char* host;  // client requires this name (nullptr: no name check)
    LVCSR_SSL_RESULT handshake;
    LVCSR_SSL_RESULT check;  // when the handshake succeeded
  } cases[] = {
      {"trusted", pki_.serverCert, pki_.serverKey, true, nullptr, SSL_SUCCESS, SSL_SUCCESS},
      {"trusted, by IP", pki_.serverCert, pki_.serverKey, true, "127.0.0.1", SSL_SUCCESS,
       SSL_SUCCESS},
      {"trusted, by name", pki_.serverCert, pki_.serverKey, true, "localhost", SSL_SUCCESS,
       SSL_SUCCESS},
      {"unknown CA", pki_.untrustedCert, pki_.untrustedKey, true, nullptr, SSL_FAIL, SSL_FAIL},
      {"unknown CA, unchecked", pki_.untrustedCert, pki_.untrustedKey, false, nullptr, SSL_SUCCESS,
       SSL_FAIL},
      {"expired", pki_.expiredCert, pki_.expiredKey, true, nullptr, SSL_FAIL, SSL_FAIL},
      {"other host", pki_.wrongHostCert, pki_.wrongHostKey, true, "127.0.0.1", SSL_FAIL, SSL_FAIL},
      {"other host, named", pki_.wrongHostCert, pki_.wrongHostKey, true, "other.invalid",
       SSL_SUCCESS, SSL_SUCCESS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TlsPair pair(c.cert, c.key, nullptr, nullptr);
    LVCSR_SOCK_HEAD head{};
    SSLInit(&head);
    CreateClientContext(&head);
    if (c.verify) {
      ASSERT_EQ(CACheck(&head, pki_.caCert.c_str()), SSL_SUCCESS);
    }
    // The name must be set on the context before ClientSockSetting, which creates the session that
    // inherits it.
    if (c.host != nullptr) {
      ASSERT_EQ(HostCheck(&head, c.host), SSL_SUCCESS);
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(ClientSockSetting(&head, pair.clientFd()), c.handshake);
    testing::internal::GetCapturedStdout();
    if (c.handshake == SSL_SUCCESS) {
      EXPECT_EQ(CertificateCheck(&head), c.check);
      EXPECT_EQ(head.nError, 0);
    } else {
      // A refused handshake must leave no session behind, only the error kind.
      EXPECT_EQ(head.pSSL, nullptr);
      EXPECT_EQ(head.nError, SSL_ERROR_SSL);
    }
    SSLClose(&head);
    // Closing the client end frees a server that is still waiting, and the join ends its thread
    // before the next case starts.
    pair.closeClient();
    pair.join();
  }
}

TEST_F(tlswrapPki, ServerWithoutCertificateIsNotFound) {
  // The server still loads a certificate, but an anonymous suite never sends it, so the client
  // completes the handshake with nothing to check.
  TlsPair pair(
      pki_.serverCert, pki_.serverKey,
      [](LVCSR_SOCK_HEAD& h) {
        // Anonymous: drop the certificate's cipher suites, keep only unauthenticated ones.
        allowAnonymous(h);
      },
      nullptr);
  LVCSR_SOCK_HEAD head{};
  SSLInit(&head);
  CreateClientContext(&head);
  // The client must offer anonymous suites too; otherwise the two sides share none and the
  // handshake fails.
  allowAnonymous(head);
  testing::internal::CaptureStdout();
  ASSERT_EQ(ClientSockSetting(&head, pair.clientFd()), SSL_SUCCESS);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(CertificateCheck(&head), SSL_NOT_FOUND_CRT);
  EXPECT_EQ(head.nError, 0);
  SSLClose(&head);
}

TEST_F(tlswrapPki, ServerHandshakeRefusesAPlainTextClient) {
  TlsPair pair(pki_.serverCert, pki_.serverKey, nullptr, nullptr);
  // These bytes do not form a TLS record, so the server's handshake fails with a protocol error
  // instead of waiting for more. The terminator is left out of the write.
  const char hello[] = "000005 C          4 OPEN";
  ASSERT_EQ(write(pair.clientFd(), hello, sizeof hello - 1),
            static_cast<ssize_t>(sizeof hello - 1));
  pair.join();
  EXPECT_EQ(pair.serverResult(), SSL_FAIL);
  EXPECT_EQ(pair.serverError(), SSL_ERROR_SSL);
}

TEST(tlswrapSession, NoContextOrNoSessionFailsWithoutTouchingTheSocket) {
  asrtest::SocketPair p = asrtest::loopbackPair();
  LVCSR_SOCK_HEAD head{};
  SSLInit(&head);
  // With no context the handshake stops before a session is created, yet uSock has already been
  // stored, as the check below expects.
  EXPECT_EQ(ClientSockSetting(&head, p.client), SSL_FAIL);
  EXPECT_EQ(head.nError, SSL_ERROR_SSL);
  EXPECT_EQ(head.uSock, p.client);
  EXPECT_EQ(CertificateCheck(&head), SSL_FAIL);
  char buf[4];
  // Read and Write fail on the missing session before they reach the socket.
  EXPECT_EQ(Read(&head, buf, sizeof buf), -1);
  EXPECT_EQ(Write(&head, "x", 1), -1);
  // The test made this pair itself, without a TlsPair, so it closes both ends.
  close(p.client);
  close(p.server);
}

}  // namespace
