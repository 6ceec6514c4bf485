// Text forms of values for the session's log lines.
#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <string>

#include "recorddata/readcallsignal.h"

namespace vek {

// The record with its field names: "{ChannelID:... ServerID:... AgentID:... ...}".
std::string CallSignalText(const CallSignal& cs);

// A duration as hours, minutes and seconds: "1h0m0.25s", "3m5s", "850ms".
std::string DurationText(std::chrono::nanoseconds d);

// A wall-clock time: "2026-12-15 10:42:00.123456".
std::string TimeText(int64_t unixNanos);

// The name of the type held by `value`, readable ("std::string", "vek::CallSignal").
std::string TypeName(const std::any& value);

int64_t NowUnixNanos();

}  // namespace vek
