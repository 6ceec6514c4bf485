// The libcurl side of the client: one bounded transfer, address checks, and the handles whose
// connections are kept for reuse. Internal to vekhttpclient.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "vekhttpclient/vekhttpclient.h"

namespace vek::transport {

// Initialises libcurl once per process (safe from any thread).
void GlobalInit();

// Empty when `url` is an absolute http or https address that libcurl accepts, else the reason.
std::string CheckURL(const std::string& url);

// A failed exchange: VEKERRHTTPClientResponse with `why` as its cause.
inline VekErr Failure(std::string why) { return VekErr(VEKERRHTTPClientResponse, std::move(why)); }

// Runs one request with the total time-out (zero or less: none, but a stalled transfer is cut).
// Returns the answer, or nothing and VEKERRHTTPClientResponse with the reason; then, when
// `failureClass` is given, also the kind of failure: "connect" (no connection), "timeout" or
// "transfer" (anything else).
// `links`, when given, lends the handle (and with it the connection) instead of the shared pool.
std::pair<std::optional<HttpClientResponse>, VekErr> Perform(
    const HttpClientRequest& req, std::chrono::milliseconds timeout,
    std::string_view* failureClass = nullptr, HttpLinks* links = nullptr);

// Closes the connections kept by idle handles.
void DropIdleConnections();

}  // namespace vek::transport
