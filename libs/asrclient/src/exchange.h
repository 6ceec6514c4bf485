// The steps of the common request/reply exchange: head check, one send, one bounded wait, the
// 20-byte reply head and its body. Each request function strings them together with its own
// trace messages.
#pragma once

#include <cstddef>
#include <cstdint>

#include "asrclient.h"
#include "frame_format.h"
#include "request.h"

namespace asr {

// A TLS head whose session is gone (after a failed TLS read or write) until closed and prepared
// again: every exchange fails at once, without touching the network.
inline bool tlsBroken(const LVCSR_SOCK_HEAD* h) {
  return h->nFlag == SSL_USED_ON && h->pSSL == nullptr;
}
inline bool noSocket(const LVCSR_SOCK_HEAD* h) { return h->uSock < 0; }

// Sends the whole request (one sendData call unless the kernel takes only part of it).
bool sendRequest(LVCSR_SOCK_HEAD* head, const Request& request);

// Waits up to the head's read time-out for the reply to begin.
bool waitReply(LVCSR_SOCK_HEAD* head);

struct Reply {
  char head[frame::kHeadSize + 1] = {};  // zero-terminated for the trace log
  int32_t leng = 0;                      // LENG of the head
  CBuffer body;                          // bodyLen bytes and a terminating zero
  size_t bodyLen = 0;
  int64_t lastRead = 0;   // result of the read that failed
  bool noBuffer = false;  // the body buffer could not be obtained

  const char* bodyText() const { return body ? body.get() : ""; }
  // The body from byte `offset` on (empty past its end).
  const char* bodyFrom(size_t offset) const { return offset <= bodyLen ? bodyText() + offset : ""; }
  bool hasAt(size_t offset, const char* word, size_t wordLen) const;
};

// Reads the 20-byte head and takes LENG from it.
bool readHead(LVCSR_SOCK_HEAD* head, Reply& reply);
// Reads exactly LENG body bytes (none for LENG 0 or less). A LENG beyond the client's limit
// fails without reading.
bool readBody(LVCSR_SOCK_HEAD* head, Reply& reply);

// Trace texts of an exchange with an acknowledgement reply; `name` goes inside the brackets.
struct AckLog {
  const char* name;
  bool logSendFailure = true;
  bool logAfterBody = true;
  bool logBodyFailure = true;
};

// Sends `request` and reads the whole reply, with the trace lines of the acknowledgement
// exchanges. False (after the matching line) when the send, the wait or a read fails.
bool sendAndReceive(LVCSR_SOCK_HEAD* head, Request& request, const AckLog& log, Reply& reply);

// "ASR_ACK" at body offset 3.
bool isAck(const Reply& reply);

// "[ name ] : Receive data packets Failed(<body length>), <body from byte 10>".
void logUnintelligible(LVCSR_SOCK_HEAD* head, const char* name, const Reply& reply);

// Sends `request` and interprets an acknowledgement reply: "ASR_ACK" at body offset 3 is
// success, "ASR_NACK" or anything else failure. The caller has done the head check.
LVCSR_RESULT ackExchange(LVCSR_SOCK_HEAD* head, Request& request, const AckLog& log);

}  // namespace asr
