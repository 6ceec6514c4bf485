/*
 * Carries one request to the server and turns the answer into a Reply or a plain success or
 * failure. ackExchange builds on sendAndReceive, which sends, waits for the reply to begin, and
 * reads first the head and then the body, stopping at the first step that fails. The order is
 * fixed, because readBody takes its size from the leng that readHead stored. The steps share the
 * caller's socket head, whose socket and read time-out they use, and the Reply they fill.
 */
#include "exchange.h"

#include <cstdlib>
#include <cstring>

#include "asr_internal.h"

namespace asr {

namespace {

// Reads exactly n bytes, one recvData call at a time; false with the failing result kept.
bool recvExact(LVCSR_SOCK_HEAD* head, char* into, size_t n, int64_t* lastRead) {
  // A result of 0 or less ends the read as a failure. For n = 0 nothing is read and the call
  // succeeds, which is how an empty body passes.
  size_t got = 0;
  while (got < n) {
    const int64_t rc = recvData(head, into + got, static_cast<int64_t>(n - got), 0);
    if (rc <= 0) {
      *lastRead = rc;
      return false;
    }
    got += static_cast<size_t>(rc);
  }
  return true;
}

// LENG: decimal, leading spaces allowed, taken as a 32-bit signed value.
int32_t parseLeng(const char* head) {
  // The extra zero byte ends the field for strtoll, which would otherwise read on into whatever
  // follows. A field without digits gives 0.
  char field[frame::kLengWidth + 1] = {};
  memcpy(field, head + frame::kLengOffset, frame::kLengWidth);
  const long long v = strtoll(field, nullptr, 10);
  // Going through unsigned types keeps the low 32 bits: 9999999999 becomes 1410065407.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(v)));
}

}  // namespace

bool Reply::hasAt(size_t offset, const char* word, size_t wordLen) const {
  // The length is tested before memcmp, so a short body is not read past its end. "ASR_ACK" at
  // offset 3 needs at least 10 bytes.
  return body && bodyLen >= offset + wordLen && memcmp(body.get() + offset, word, wordLen) == 0;
}

bool sendRequest(LVCSR_SOCK_HEAD* head, const Request& request) {
  if (!request.ok()) {
    return false;
  }
  // One call normally takes the whole request; should the kernel take only part of it (a
  // signal, a full send buffer), the rest follows, so the server never sees half a frame.
  size_t sent = 0;
  while (sent < request.size()) {
    const int64_t rc =
        sendData(head, request.bytes() + sent, static_cast<int64_t>(request.size() - sent), 0);
    if (rc <= 0) {
      return false;
    }
    sent += static_cast<size_t>(rc);
  }
  return true;
}

bool waitReply(LVCSR_SOCK_HEAD* head) {
  return ASR_CLIENT_WAIT(head->uSock, head->pTimeOut.nReadTIMEOUT) == 0;
}

bool readHead(LVCSR_SOCK_HEAD* head, Reply& reply) {
  if (!recvExact(head, reply.head, frame::kHeadSize, &reply.lastRead)) {
    return false;
  }
  reply.leng = parseLeng(reply.head);
  return true;
}

bool readBody(LVCSR_SOCK_HEAD* head, Reply& reply) {
  // Tested before the allocation, so the server's number cannot demand a huge buffer. No read took
  // place, so lastRead is set to -1 by hand to look like a failed one.
  if (reply.leng > frame::kMaxBodySize) {
    reply.lastRead = -1;
    return false;
  }
  const size_t len = reply.leng > 0 ? static_cast<size_t>(reply.leng) : 0;
  reply.body.reset(static_cast<char*>(calloc(len + 1, 1)));
  if (!reply.body) {
    reply.noBuffer = true;
    return false;
  }
  if (!recvExact(head, reply.body.get(), len, &reply.lastRead)) {
    // A partial body is dropped, and bodyLen is set only after a full read, so the two stay in
    // step.
    reply.body.reset();
    return false;
  }
  reply.bodyLen = len;
  return true;
}

bool sendAndReceive(LVCSR_SOCK_HEAD* head, Request& request, const AckLog& log, Reply& reply) {
  // Taken now because the trace lines need the size after the request has been released.
  const int size = static_cast<int>(request.size());
  const bool sent = sendRequest(head, request);
  // Released on success and failure alike, before the wait, so the request cannot be sent again
  // afterwards.
  request.release();
  if (!sent) {
    if (log.logSendFailure) {
      ASR_LOG_TRAC(head->uSock, 'E', "[ %s ] : Send packets Failed(%d)", log.name, size);
    }
    return false;
  }
  ASR_LOG_TRAC(head->uSock, 'N', "[ %s ] : Send packets Successed(%d)", log.name, size);
  if (!waitReply(head)) {
    return false;
  }
  if (!readHead(head, reply)) {
    ASR_LOG_TRAC(head->uSock, 'E', "[ %s ] : Head Receive packets Failed", log.name);
    return false;
  }
  ASR_LOG_TRAC(head->uSock, 'N', "[ %s ] : Head Receive packets(%s)", log.name, reply.head);
  if (!readBody(head, reply)) {
    if (log.logBodyFailure) {
      ASR_LOG_TRAC(head->uSock, 'E', "[ %s ] : Receive data packets Failed(%s)", log.name,
                   reply.head + frame::kLengOffset);
    }
    return false;
  }
  if (log.logAfterBody) {
    ASR_LOG_TRAC(head->uSock, 'N', "[ %s ] : Receive packets Successed(%.20s%s)", log.name,
                 reply.head, reply.bodyText());
  }
  return true;
}

bool isAck(const Reply& reply) {
  return reply.hasAt(frame::kAckWordOffset, frame::kAck, sizeof frame::kAck - 1);
}

void logUnintelligible(LVCSR_SOCK_HEAD* head, const char* name, const Reply& reply) {
  ASR_LOG_TRAC(head->uSock, 'E', "[ %s ] : Receive data packets Failed(%d), %s", name,
               static_cast<int>(reply.bodyLen), reply.bodyFrom(10));
}

LVCSR_RESULT ackExchange(LVCSR_SOCK_HEAD* head, Request& request, const AckLog& log) {
  Reply reply;
  if (!sendAndReceive(head, request, log, reply)) {
    return LVCSR_FAIL;
  }
  if (isAck(reply)) {
    if (log.logAfterBody) {
      ASR_LOG_TRAC(head->uSock, 'N', "[ %s ] : Successed", log.name);
    }
    return LVCSR_SUCCESS;
  }
  if (log.logAfterBody) {
    // A refusal and an unknown answer differ in the trace line alone; both return LVCSR_FAIL.
    if (reply.hasAt(frame::kAckWordOffset, frame::kNack, sizeof frame::kNack - 1)) {
      ASR_LOG_TRAC(head->uSock, 'E', "[ %s ] : Failed", log.name);
    } else {
      logUnintelligible(head, log.name, reply);
    }
  }
  return LVCSR_FAIL;
}

}  // namespace asr
