/*
 * Runs blocking HTTP requests through libcurl and keeps the handles afterwards, because a handle
 * carries its open connections. A request takes its handle from the caller's links if they hold
 * one, otherwise from the shared pool, and returns it to the links when they were given, else to
 * the pool. Callbacks gather headers and body in a sink on the stack, which becomes the answer
 * once curl reports success. Links can be closed while a request runs; the handle is then freed
 * when the request hands it back.
 */
#include "vekhttpclient/curl_transport.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <utility>

#include "vekcurl/curl_handle_pool.h"

namespace vek::transport {

namespace {

// Handles of finished requests, kept so that their connections can serve later requests to the
// same bot.
CurlHandlePool& Pool() {
  // Never deleted, so no destructor at exit can pull it away from a thread still using it.
  static auto* pool = new CurlHandlePool(32);  // lives until the process ends
  return *pool;
}

struct Sink {
  std::string body;
  bool tooLarge = false;
  HttpHeader header;
};

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t bytes = size * n;
  // Checked before appending, so the stored body never passes the limit; a body of exactly that
  // size is accepted. The flag lets Perform name the cause instead of curl's general write error.
  if (sink->body.size() + bytes > kMaxAnswerBytes) {
    sink->tooLarge = true;
    return 0;  // ends the transfer with a write error
  }
  sink->body.append(data, bytes);
  return bytes;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// curl calls this once per complete header line, including the status line and the closing blank
// line. Lines without a colon are passed over, and returning the full size lets the transfer go
// on.
size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    sink->header.clear();  // a new answer (after a redirect or an interim answer)
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    // Split at the first colon only, so "Host: a:80" gives "Host" and "a:80".
    sink->header.emplace_back(std::string(Trim(line.substr(0, colon))),
                              std::string(Trim(line.substr(colon + 1))));
  }
  return size * n;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Returns an empty string for an acceptable URL, otherwise the reason. A scheme curl can parse but
// that is not http or https, such as ftp, is refused by the second check.
std::string CheckURL(const std::string& url) {
  GlobalInit();
  CURLU* u = curl_url();
  if (!u) return "out of memory";
  std::string why;
  if (CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    why = fmt::format("parse \"{}\": {}", url, curl_url_strerror(rc));
  } else {
    char* scheme = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme) {
      std::string s = scheme;
      if (s != "http" && s != "https") why = fmt::format("unsupported protocol scheme \"{}\"", s);
      curl_free(scheme);
    }
  }
  curl_url_cleanup(u);
  return why;
}

namespace {

std::string_view FailureClass(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "connect";
    case CURLE_OPERATION_TIMEDOUT:
      return "timeout";
    default:
      return "transfer";
  }
}

}  // namespace

std::pair<std::optional<HttpClientResponse>, VekErr> Perform(const HttpClientRequest& req,
                                                             std::chrono::milliseconds timeout,
                                                             std::string_view* failureClass,
                                                             HttpLinks* links) {
  GlobalInit();
  // Set before the first return so that early failures carry a class too. It keeps this value on
  // success, so it means something only together with an error.
  if (failureClass) *failureClass = "transfer";
  for (const auto& [name, value] : req.Header) {
    // A line break would end the field and start another one, and a colon in the name would move
    // the split between name and value. Checking before a handle is taken means this return has
    // none to give back.
    if (name.empty() || name.find_first_of(":\r\n") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos) {
      return {std::nullopt, Failure(fmt::format("{} \"{}\": invalid header field {:?}", req.Method,
                                                req.URL, name))};
    }
  }
  CURL* h = links ? static_cast<CURL*>(links->Take()) : nullptr;
  if (!h) h = Pool().Take();
  if (!h)
    return {std::nullopt,
            Failure(fmt::format("{} \"{}\": curl_easy_init failed", req.Method, req.URL))};
  curl_easy_reset(h);  // options only; the handle's connections stay for reuse

  char errbuf[CURL_ERROR_SIZE] = {0};
  Sink sink;
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_URL, req.URL.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // several tasks use the client at once
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // Without a total limit, a transfer that stays below 1 byte per second for 60 seconds is ended;
  // curl reports that as a timeout as well.
  if (timeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  } else {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
  }

  if (req.Method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // curl does not copy the body, so req must stay unchanged until the transfer ends. The
    // explicit size lets a body contain zero bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.Body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.Body.data());
  } else if (req.Body.empty() && req.Method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (req.Body.empty() && req.Method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    // Replaces just the method word. A PUT with a body is thus sent like a POST under another
    // name, and a DELETE without one like a GET.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.Method.c_str());
    if (!req.Body.empty()) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.Body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.Body.data());
    }
  }

  // The bot gets the body at once: no "Expect: 100-continue" round trip.
  curl_slist* list = curl_slist_append(nullptr, "Expect:");
  for (const auto& [name, value] : req.Header) {
    // curl takes "Name:" with nothing after it as an order to remove the header; "Name;" sends it
    // with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    if (curl_slist* next = curl_slist_append(list, line.c_str())) list = next;
  }
  std::unique_ptr<curl_slist, SlistDeleter> headers(list);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &sink);

  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // The header list and the error buffer end with this call while the handle lives on, so both
  // pointers are cleared before another request can take it.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  if (links) {
    links->Keep(h);
  } else {
    Pool().Give(h);
  }

  if (rc != CURLE_OK) {
    if (failureClass) *failureClass = FailureClass(rc);
    // Most specific reason first: the size limit, then curl's detailed message, then the general
    // text for the code.
    std::string detail = sink.tooLarge
                             ? fmt::format("answer body larger than {} bytes", kMaxAnswerBytes)
                         : errbuf[0] ? std::string(errbuf)
                                     : std::string(curl_easy_strerror(rc));
    return {std::nullopt, Failure(fmt::format("{} \"{}\": {}", req.Method, req.URL, detail))};
  }
  HttpClientResponse answer;
  // An HTTP error status such as 404 is still an answer, not a failure.
  answer.StatusCode = status;
  answer.Header = std::move(sink.header);
  answer.Body = std::move(sink.body);
  return {std::move(answer), nullptr};
}

void DropIdleConnections() { Pool().Drain(); }

}  // namespace vek::transport

namespace vek {

HttpLinks::HttpLinks() = default;

HttpLinks::~HttpLinks() { Close(); }

// Moves the handle out, so Close cannot free it during a transfer. The use is marked even when
// there is none yet, since Perform then brings one from the pool and Keep stores it here.
void* HttpLinks::Take() {
  std::lock_guard lock(mu_);
  inUse_ = true;
  return std::exchange(handle_, nullptr);
}

void HttpLinks::Keep(void* handle) {
  {
    std::lock_guard lock(mu_);
    inUse_ = false;
    // Reading the mark also clears it, so the links can hold a handle again after a later request.
    if (!std::exchange(closed_, false)) {
      handle_ = handle;
      return;
    }
  }
  // Closed while the request ran (the call ended meanwhile): its connection goes now.
  curl_easy_cleanup(static_cast<CURL*>(handle));
}

void HttpLinks::Close() {
  void* handle = nullptr;
  {
    std::lock_guard lock(mu_);
    handle = std::exchange(handle_, nullptr);
    // Marked only while a request runs; otherwise the next Keep would free its handle for no
    // reason.
    if (inUse_) closed_ = true;
  }
  // Freed outside the lock, since closing connections can take time.
  if (handle) curl_easy_cleanup(static_cast<CURL*>(handle));
}

bool HttpLinks::Open() const {
  std::lock_guard lock(mu_);
  return handle_ != nullptr || inUse_;
}

}  // namespace vek
