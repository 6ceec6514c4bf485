/*
 * Performs blocking HTTP exchanges with libcurl. Exchange borrows an easy handle from the pool,
 * resets it, attaches it to the process-wide share, runs the request and gives the handle back.
 * The body is collected in a Sink that enforces the caller's size limit, and failures come back as
 * text in the answer. SafeForSecrets is a separate check that Exchange does not make, so a caller
 * must run it on the URL before putting a secret into the call.
 */
#include "gcloud/http.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <memory>
#include <mutex>

#include "vekcurl/curl_handle_pool.h"

namespace vek::gcloud {
namespace {

// The process's share: connections, TLS sessions and DNS answers, each under its own lock as
// libcurl asks. Easy handles of finished exchanges are kept for the next one.
class Shared {
 public:
  Shared() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share_ = curl_share_init();
    // The lock callbacks and their user pointer are in place before the share is handed to a
    // handle, since libcurl calls them from whichever thread touches shared data.
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, Lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, Unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }

  CURLSH* share() const { return share_; }

  CURL* Take() { return handles_.Take(); }
  void Give(CURL* h) { handles_.Give(h); }

 private:
  // The requested access mode is ignored: readers and writers both take the same exclusive mutex
  // of that kind of data.
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks_[Index(data)].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks_[Index(data)].unlock();
  }
  // Keeps the array access in bounds; a kind beyond the array would use the first mutex. Lock and
  // Unlock both go through here, so they pick the same one.
  static size_t Index(curl_lock_data data) {
    auto i = static_cast<size_t>(data);
    return i < CURL_LOCK_DATA_LAST ? i : 0;
  }

  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  CurlHandlePool handles_{64};
};

Shared& TheShare() {
  // The language runs this initialiser once even when several threads arrive together. Nothing
  // deletes the object, so threads still running at exit do not lose it.
  static Shared* shared = new Shared;  // lives until the process ends, as its connections do
  return *shared;
}

struct Sink {
  std::string body;
  size_t limit = 0;
  bool tooLarge = false;
};

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t bytes = size * n;
  // The check comes before the append, so the body does not exceed the limit. With a limit of 10
  // and 8 bytes held, a chunk of 2 is taken and a chunk of 3 ends the transfer.
  if (sink->body.size() + bytes > sink->limit) {
    sink->tooLarge = true;
    return 0;  // ends the transfer with a write error
  }
  sink->body.append(data, bytes);
  return bytes;
}

struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::string UrlPart(CURLU* u, CURLUPart part) {
  char* text = nullptr;
  std::string out;
  // A part the URL lacks yields an empty string. The text is copied because libcurl's buffer is
  // freed just below.
  if (curl_url_get(u, part, &text, 0) == CURLUE_OK && text) out = text;
  curl_free(text);
  return out;
}

bool IsLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  // 127.0.0.0/8 in dotted form: four numbers, the first 127.
  unsigned a, b, c, d;
  char tail;
  return std::sscanf(host.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) == 4 && a == 127 &&
         b < 256 && c < 256 && d < 256;
}

}  // namespace

bool SafeForSecrets(const std::string& url, std::string* why) {
  std::unique_ptr<CURLU, UrlFree> u(curl_url());
  // With no flags set, libcurl does not guess a scheme, so "example.com/x" is refused here.
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    *why = fmt::format("\"{}\" is not a URL", url);
    return false;
  }
  std::string scheme = UrlPart(u.get(), CURLUPART_SCHEME);
  if (scheme == "https") return true;
  std::string host = UrlPart(u.get(), CURLUPART_HOST);
  if (scheme == "http" && IsLoopbackHost(host)) return true;
  *why = scheme == "http"
             ? fmt::format("refusing to send credentials over plain http to {} (use https)", host)
             : fmt::format("\"{}\" is not an http or https URL", url);
  return false;
}

HttpAnswer Exchange(const HttpCall& call) {
  Shared& shared = TheShare();
  HttpAnswer answer;
  CURL* h = shared.Take();
  if (!h) {
    answer.error = "curl_easy_init failed";
    return answer;
  }
  // Clears the options of the previous exchange but keeps live connections and caches.
  curl_easy_reset(h);

  char errbuf[CURL_ERROR_SIZE] = {0};
  Sink sink;
  sink.limit = call.maxAnswerBytes;
  curl_easy_setopt(h, CURLOPT_SHARE, shared.share());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_URL, call.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // many tasks at once; never a signal
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(call.connectTimeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(call.totalTimeout.count()));
  if (std::string_view(call.method) == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // The body is a view without a terminating zero, so its length must be given. libcurl does not
    // copy it either, hence the caller has to keep it alive.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, call.body.data());
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  // The body goes at once: no "Expect: 100-continue" round trip for a large utterance.
  curl_slist* list = curl_slist_append(nullptr, "Expect:");
  for (const std::string& line : call.headers) {
    // A failed append returns null and leaves the old list intact; assigning it directly would
    // lose the list.
    if (curl_slist* next = curl_slist_append(list, line.c_str())) list = next;
  }
  std::unique_ptr<curl_slist, SlistFree> headers(list);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);

  CURLcode rc = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  // The header list and the error buffer end with this function while the handle lives on in the
  // pool, so their pointers are removed first.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  shared.Give(h);

  if (rc != CURLE_OK) {
    // A status may have arrived before the failure, as with a 200 whose body is too large; it is
    // reset so that 0 consistently means a failed exchange.
    answer.status = 0;
    answer.error = sink.tooLarge ? fmt::format("answer larger than {} bytes", call.maxAnswerBytes)
                   : errbuf[0]   ? std::string(errbuf)
                                 : std::string(curl_easy_strerror(rc));
    return answer;
  }
  answer.body = std::move(sink.body);
  return answer;
}

}  // namespace vek::gcloud
