/*
 * Prepares HTTP requests, checks them and hands them to the curl transport, then turns its outcome
 * into a value or an error. The factories refuse a bad method or address before a client exists,
 * so ClientDo sends the stored Request without repeating those checks, while Do checks each
 * request it is given. Get, Head, Post and PostForm all end in Do, which uses the client's
 * time-out but not its stored Request. Of these paths only ClientDo feeds the bot metrics and can
 * run over a caller's HttpLinks.
 */
#include "vekhttpclient/vekhttpclient.h"

#include <cstdio>
#include <map>

#include "vekhttpclient/curl_transport.h"
#include "veklog/veklog.h"
#include "vekmetrics/vekmetrics.h"

namespace vek {

namespace {

// RFC 9110 token characters: what an HTTP method may be made of.
bool IsToken(const std::string& s) {
  // Without this an empty method would pass, since the loop below would find nothing to object to.
  if (s.empty()) return false;
  for (unsigned char c : s) {
    bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
        std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// Host part of an absolute address ("host:port" as written).
std::string HostOf(const std::string& url) {
  auto start = url.find("://");
  if (start == std::string::npos) return {};
  start += 3;
  auto end = url.find_first_of("/?#", start);
  std::string host = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (auto at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
  return host;
}

// application/x-www-form-urlencoded escaping of one key or value.
std::string QueryEscape(const std::string& s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned bytes keep c >> 4 within 0 to 15, so it can index kHex for non-ASCII input too; '&'
  // (0x26) becomes "%26".
  for (unsigned char c : s) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Uses seconds only when nothing is lost: 5000 gives "5s", 1500 gives "1500ms" and 0 gives "0s".
std::string DurationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

}  // namespace

void HttpClientRequest::AddHeader(std::string name, std::string value) {
  Header.emplace_back(std::move(name), std::move(value));
}

std::string HttpClientRequest::String() const {
  // The map sorts names and gathers repeated ones, so X:1 and X:2 print as "X:[1 2]"; names
  // differing in case stay apart. The order in Header itself is untouched.
  std::map<std::string, std::vector<std::string>> byName;
  for (const auto& [name, value] : Header) byName[name].push_back(value);
  std::string header;
  for (const auto& [name, values] : byName) {
    if (!header.empty()) header += ' ';
    header += name + ":[" + fmt::format("{}", fmt::join(values, " ")) + "]";
  }
  return fmt::format("&{{Method:{} URL:{} Proto:HTTP/1.1 Header:map[{}] ContentLength:{} Host:{}}}",
                     Method, URL, header, Body.size(), HostOf(URL));
}

std::string VekHttpClient::String() const {
  return fmt::format("&{{Method:{} URL:{} Request:{} Timeout:{}}}", Method, URL, Request.String(),
                     DurationText(timeout_));
}

std::pair<std::optional<std::string>, VekErr> VekHttpClient::ClientDo(HttpLinks* links) const {
  metrics::Timer timer(metrics::Metrics().botSeconds);
  std::string_view failure;
  auto [answer, err] = transport::Perform(Request, timeout_, &failure, links);
  if (!answer) metrics::Metrics().botFailures.For(failure).Inc();
  // Reachable means that an HTTP answer arrived, whatever its status; a 404 counts as true.
  metrics::Metrics().botReachable.Record(answer.has_value());
  if (!answer) return {std::nullopt, std::move(err)};
  return {std::move(answer->Body), nullptr};
}

std::pair<std::optional<HttpClientResponse>, VekErr> VekHttpClient::Do(
    const HttpClientRequest& req) const {
  if (!IsToken(req.Method)) {
    // {:?} quotes the method and escapes control characters, so a line break in it cannot split
    // the message.
    return {std::nullopt, transport::Failure(fmt::format("invalid method {:?}", req.Method))};
  }
  if (std::string why = transport::CheckURL(req.URL); !why.empty()) {
    return {std::nullopt,
            transport::Failure(fmt::format("{} \"{}\": {}", req.Method, req.URL, why))};
  }
  return transport::Perform(req, timeout_);
}

std::pair<std::optional<HttpClientResponse>, VekErr> VekHttpClient::Get(
    const std::string& url) const {
  // The braces fill HttpClientRequest in declaration order: Method, URL, Header, Body. Swapping
  // the two leading strings there would still compile.
  return Do({"GET", url, {}, {}});
}

std::pair<std::optional<HttpClientResponse>, VekErr> VekHttpClient::Head(
    const std::string& url) const {
  return Do({"HEAD", url, {}, {}});
}

std::pair<std::optional<HttpClientResponse>, VekErr> VekHttpClient::Post(
    const std::string& url, const std::string& contentType, std::string body) const {
  return Do({"POST", url, {{"Content-Type", contentType}}, std::move(body)});
}

std::pair<std::optional<HttpClientResponse>, VekErr> VekHttpClient::PostForm(
    const std::string& url, const std::multimap<std::string, std::string>& form) const {
  std::string body;
  for (const auto& [key, value] : form) {
    // Each pair adds at least "=", so an empty body reliably marks the first pair, even when its
    // key and value are empty.
    if (!body.empty()) body += '&';
    body += QueryEscape(key) + "=" + QueryEscape(value);
  }
  return Post(url, "application/x-www-form-urlencoded", std::move(body));
}

void VekHttpClient::CloseIdleConnections() const { transport::DropIdleConnections(); }

std::unique_ptr<VekHttpClient> NewVekHttpClient(const std::string& method, const std::string& url,
                                                std::string body) {
  std::string why;
  if (!IsToken(method)) {
    why = fmt::format("net/http: invalid method {:?}", method);
  } else {
    why = transport::CheckURL(url);
  }
  if (!why.empty()) {
    std::printf("NewHttpClient %s\n", why.c_str());
    std::fflush(stdout);
    return nullptr;
  }
  auto c = std::make_unique<VekHttpClient>();
  // Method and URL are held twice: ClientDo sends those inside Request, so changing only the
  // client's own copies alters String() but not what goes out.
  c->Method = method;
  c->URL = url;
  c->Request.Method = method;
  c->Request.URL = url;
  c->Request.Body = std::move(body);
  return c;
}

std::unique_ptr<VekHttpClient> NewPostProcess(const std::string& url, const std::string& method,
                                              const std::string& talkText, const std::string& telNo,
                                              const std::string& oprMngCode,
                                              const std::string& callId, const std::string& dnis,
                                              const std::string& token,
                                              const std::string& recordFilePath) {
  // The values follow ProcessBody's field order, not the parameter order: talkText and callId come
  // before dnis and telNo. Swapped strings would compile unnoticed. `method` travels only in the
  // JSON; the HTTP method is POST.
  ProcessBody body{token, oprMngCode, method,  talkText,      callId,
                   dnis,  telNo,      "VOICE", recordFilePath};
  auto c = NewVekHttpClient("POST", url, MarshalProcessBody(body));
  if (!c) return nullptr;
  c->Api = BotApi::kProcess;
  c->Request.AddHeader("Content-Type", kProcessContentType);
  Log().Printf(LOG_LEVEL_DEBUG2, -1, "Post Request: {}", c->Request.String());
  return c;
}

}  // namespace vek
