// Where a session reports its calls for the call records: call started, each turn, call ended.
// The composition root hands one in through the session options (none: no records); it must
// never wait (the records module queues what it is given).
#pragma once

#include "vekrecords/records.h"

namespace vek {

class CallRecorder {
 public:
  virtual ~CallRecorder() = default;
  virtual void CallStarted(const records::CallRecord& call) = 0;
  // `call` as it is after the turn (its turn count included).
  virtual void Turn(const records::CallRecord& call, const records::TurnRecord& turn) = 0;
  virtual void CallEnded(const records::CallRecord& call) = 0;
  // The caller spoke over an announcement (for the live view; the turn records it too).
  virtual void BargeIn(const records::CallRecord& call) = 0;
};

}  // namespace vek
