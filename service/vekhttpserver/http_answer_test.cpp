/*
 * Holds AppendAnswer to Beast's serializer as the reference. Answers it accepts must match, byte
 * for byte, what BeastBytes makes of the same HttpResponse, with the connection kept and with it
 * closed. Answers it declines must return false and leave the buffer empty. Make builds the table
 * rows of both tests.
 */
#include "vekhttpserver/http_answer.h"

#include <gtest/gtest.h>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace vek {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;

// The bytes Beast's serializer writes for the same answer: what the server sent before answers
// were written directly, and what it still sends for the answers AppendAnswer leaves to Beast.
std::string BeastBytes(const HttpResponse& answer, bool keepAlive) {
  http::response<http::string_body> res;
  res.version(11);
  res.result(static_cast<unsigned>(answer.status));
  bool hasType = false;
  for (const auto& [name, value] : answer.headers) {
    if (beast::iequals(name, "Content-Type")) hasType = true;
    // set replaces a field of the same name in any case, so X-A: 1 then x-a: 2 would leave one
    // field; such rows belong in the second test.
    res.set(name, value);
  }
  if (!hasType && !answer.body.empty())
    res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.body() = answer.body;
  // New fields go to the end, so the order of calls is the order on the wire: Content-Type,
  // Connection: close when keepAlive is false, then Content-Length. prepare_payload measures the
  // body, which must be set by then.
  res.keep_alive(keepAlive);
  res.prepare_payload();
  std::ostringstream out;
  out << res;
  return out.str();
}

HttpResponse Make(int status, std::vector<std::pair<std::string, std::string>> headers,
                  std::string body) {
  HttpResponse w;
  w.status = status;
  w.headers = std::move(headers);
  w.body = std::move(body);
  return w;
}

TEST(HttpAnswer, WritesTheSameBytesAsBeast) {
  const HttpResponse cases[] = {
      Make(200, {}, "{\"resultCode\":200}\n"),
      Make(200, {}, ""),
      Make(200, {{"Content-Type", "application/json"}}, "{}"),
      Make(200, {{"content-type", "application/json"}}, "{}"),
      Make(404,
           {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}},
           "404 page not found\n"),
      Make(503, {{"Content-Type", "application/json"}}, "{\"ready\":false}\n"),
      Make(201, {{"X-A", "1"}, {"X-B", ""}, {"Location", "/x"}}, "made"),
      Make(413, {{"Content-Type", "text/plain; charset=utf-8"}}, "request body too large\n"),
      Make(599, {}, "odd"),
      Make(999, {}, "odder"),
  };
  for (const auto& answer : cases) {
    for (bool keepAlive : {true, false}) {
      SCOPED_TRACE(std::to_string(answer.status) + (keepAlive ? " keep-alive" : " close"));
      // The buffer starts with text so that an answer which overwrites instead of appending fails.
      std::string out = "left alone|";
      ASSERT_TRUE(AppendAnswer(out, answer, keepAlive));
      EXPECT_EQ(out, "left alone|" + BeastBytes(answer, keepAlive));
    }
  }
}

TEST(HttpAnswer, LeavesRewrittenHeadersToBeast) {
  const HttpResponse cases[] = {
      Make(200, {{"Connection", "close"}}, "x"),
      Make(200, {{"content-length", "3"}}, "x"),
      Make(200, {{"Transfer-Encoding", "chunked"}}, "x"),
      Make(200, {{"X-A", "1"}, {"x-a", "2"}}, "x"),
      Make(200, {{"X-A", " padded"}}, "x"),
      Make(204, {}, ""),
      Make(304, {}, ""),
      Make(101, {}, ""),
      Make(1000, {}, ""),
  };
  for (const auto& answer : cases) {
    // A fresh buffer for each case keeps one failure from spilling into the next.
    std::string out;
    EXPECT_FALSE(AppendAnswer(out, answer, true)) << answer.status;
    EXPECT_TRUE(out.empty());
  }
}

}  // namespace
}  // namespace vek
