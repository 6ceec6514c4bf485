// The recognition channel: open, speech chunks with the end-point reports, close.
#include <cstring>

#include "asr_internal.h"
#include "exchange.h"

namespace {

// Pairs a reply word with the end-point code that the caller gets for it.
struct EpdWord {
  const char* word;
  LVCSR_EPD_INFO value;
};

// "RECEIV_OK_SPEECH" is tried before its prefix "RECEIV_OK".
constexpr EpdWord kEpdWords[] = {
    {"RECEIV_OK_SPEECH", RECEIV_OK_SPEECH},
    {"RECEIV_OK", RECEIV_OK},
    {"START_TIME_OVER", START_TIME_OVER},
    {"DURATION_TIME_OVER", DURATION_TIME_OVER},
    {"EPD_FOUND", EPD_FOUND},
    {"SECTION_FOUND", SECTION_FOUND},
    {"EPD_ERROR", EPD_ERROR},
};

// Walks the table in order and returns the value of the first word found at offset 0 of the reply.
// Order matters where one word starts another: with "RECEIV_OK" first, a "RECEIV_OK_SPEECH" reply
// would be reported as plain RECEIV_OK.
LVCSR_EPD_INFO epdFromReply(const asr::Reply& reply) {
  for (const EpdWord& w : kEpdWords) {
    if (reply.hasAt(0, w.word, strlen(w.word))) {
      return w.value;
    }
  }
  // A reply that matches no word counts as a plain acknowledgement, so the caller can't tell it
  // from a real "RECEIV_OK".
  return RECEIV_OK;
}

}  // namespace

extern "C" {

// Sends one OPEN request and blocks on its reply in fixed steps: wait, head, body. Success needs a
// body that starts with "OPEN_OK"; any other reply, or a failure at any step, gives LVCSR_FAIL.
LVCSR_RESULT ASR_SVC_RECG_OPEN(LVCSR_SOCK_HEAD* pHEAD) {
  if (pHEAD == nullptr || asr::tlsBroken(pHEAD)) {
    return LVCSR_FAIL;
  }
  // Tested apart from the null check because this case is logged, and the log line reads pHEAD.
  if (asr::noSocket(pHEAD)) {
    ASR_LOG_TRAC(pHEAD->uSock, 'E', "[ ASR_SVC_RECG_OPEN ] : Socket ID Create Failed");
    return LVCSR_FAIL;
  }
  const int64_t sock = pHEAD->uSock;
  asr::Request request = asr::Request::control(sock, "OPEN");
  if (!request.ok()) {
    return LVCSR_FAIL;
  }
  const int size = static_cast<int>(request.size());
  if (!asr::sendRequest(pHEAD, request)) {
    ASR_LOG_TRAC(sock, 'E', "[ ASR_SVC_RECG_OPEN ] : Send packets Failed(%06d:%s)", size,
                 request.text());
    return LVCSR_FAIL;
  }
  ASR_LOG_TRAC(sock, 'N', "[ ASR_SVC_RECG_OPEN ] : Send packets Successed(%06d:%s)", size,
               request.text());
  if (!asr::waitReply(pHEAD)) {
    ASR_LOG_TRAC(sock, 'E', "[ ASR_SVC_RECG_OPEN ] : Failed to open recognition channel(%06d:%s)",
                 size, request.text());
    return LVCSR_FAIL;
  }
  // Released only now because the log lines above still print request.text().
  request.release();
  asr::Reply reply;
  if (!asr::readHead(pHEAD, reply)) {
    ASR_LOG_TRAC(sock, 'E', "[ ASR_SVC_RECG_OPEN ] : Head recvData [ %ld ]",
                 static_cast<long>(reply.lastRead));
    return LVCSR_FAIL;
  }
  ASR_LOG_TRAC(sock, 'N', "[ ASR_SVC_RECG_OPEN ] : Receive packets(%.20s)", reply.head);
  if (!asr::readBody(pHEAD, reply)) {
    // Two causes of a failed body read are told apart here: no buffer for the body, or a read
    // whose last result is in lastRead.
    if (reply.noBuffer) {
      ASR_LOG_TRAC(sock, 'E', "[ ASR_SVC_RECG_OPEN ] : Receive cDATA is zero");
    } else {
      ASR_LOG_TRAC(sock, 'E', "[ ASR_SVC_RECG_OPEN ] : Head recvData [ %ld ]",
                   static_cast<long>(reply.lastRead));
    }
    return LVCSR_FAIL;
  }
  if (reply.hasAt(0, "OPEN_OK", 7)) {
    // The success line is written at level E, like the failure line below.
    ASR_LOG_TRAC(sock, 'E', "[ ASR_SVC_RECG_OPEN ] : Receive packets Successed(%.20s:%s)",
                 reply.head, reply.bodyText());
    return LVCSR_SUCCESS;
  }
  ASR_LOG_TRAC(sock, 'E', "[ ASR_SVC_RECG_OPEN ] : Receive packets Failed(%.20s:%s)", reply.head,
               reply.bodyText());
  return LVCSR_FAIL;
}

// Sends one speech chunk and waits for its reply before returning, so each chunk costs a full
// round trip. The return value tells whether the exchange worked; what the server said about the
// speech goes only into *pEpdInfo.
LVCSR_RESULT ASR_SVC_RECG_DATA(LVCSR_SOCK_HEAD* pHEAD, const void* cBUFF, int64_t nLENG,
                               int64_t bEND, LVCSR_EPD_INFO* pEpdInfo) {
  // Checked before everything else because the output is preset next. After any later failure it
  // still holds RECEIV_OK, so callers must look at the return value first.
  if (pEpdInfo == nullptr) {
    return LVCSR_FAIL;
  }
  *pEpdInfo = RECEIV_OK;
  if (pHEAD == nullptr || asr::tlsBroken(pHEAD) || asr::noSocket(pHEAD)) {
    return LVCSR_FAIL;
  }
  // The length is bounded before it is used in sums and cast to size_t, where a negative value
  // would become huge. Zero length with a null buffer is accepted, which lets a caller send the
  // end flag without audio.
  if (nLENG < 0 || nLENG > asr::frame::kMaxPayloadSize || (nLENG > 0 && cBUFF == nullptr)) {
    return LVCSR_FAIL;
  }
  const int64_t sock = pHEAD->uSock;
  const int end = bEND != 0 ? 1 : 0;
  // The 17 covers the 16 characters of "MSG_SPEECH_DATA:" plus the one-byte end flag. For 320
  // bytes of audio the two length arguments are 351 and 337, and the payload size is 321.
  asr::Request request = asr::Request::data(sock, 'D', nLENG + 31, nLENG + 17,
                                            "MSG_SPEECH_DATA:", static_cast<size_t>(nLENG) + 1);
  if (!request.ok()) {
    return LVCSR_FAIL;
  }
  asr::PayloadWriter out = request.payload();
  // The flag goes out as the character '1' or '0', not as a binary value, and must precede the
  // audio. These two writes fill exactly the nLENG + 1 bytes asked for above.
  out.bytes(end ? "1" : "0", 1);
  out.bytes(cBUFF, static_cast<size_t>(nLENG));
  const int size = static_cast<int>(request.size());
  const bool sent = asr::sendRequest(pHEAD, request);
  // The request can go before the result is tested, since the log lines below use only the saved
  // size and end flag.
  request.release();
  if (!sent) {
    ASR_LOG_TRAC(sock, 'E', "[ ASR_SVC_RECG_DATA ] : Send packets Failed(%d;%d)", end, size);
    return LVCSR_FAIL;
  }
  ASR_LOG_TRAC(sock, 'N', "[ ASR_SVC_RECG_DATA ] : Send packets Successed(%d;%d)", end, size);
  asr::Reply reply;
  if (!asr::waitReply(pHEAD) || !asr::readHead(pHEAD, reply)) {
    return LVCSR_FAIL;
  }
  ASR_LOG_TRAC(sock, 'N', "[ ASR_SVC_RECG_DATA ] : Receive packets(%.20s)", reply.head);
  if (!asr::readBody(pHEAD, reply)) {
    return LVCSR_FAIL;
  }
  ASR_LOG_TRAC(sock, 'N', "[ ASR_SVC_RECG_DATA ] : Receive packets Successed(%.20s%s)", reply.head,
               reply.bodyText());
  // Every reply is data for the caller, an "EPD_ERROR" one included.
  *pEpdInfo = epdFromReply(reply);
  return LVCSR_SUCCESS;
}

// Same exchange as for opening, with a CLOSE request. The reply is read in full, head then body,
// before the result is judged.
LVCSR_RESULT ASR_SVC_RECG_CLOS(LVCSR_SOCK_HEAD* pHEAD) {
  if (pHEAD == nullptr || asr::tlsBroken(pHEAD)) {
    return LVCSR_FAIL;
  }
  if (asr::noSocket(pHEAD)) {
    ASR_LOG_TRAC(pHEAD->uSock, 'E', "[ ASR_SVC_RECG_CLOS ] : Socket ID Create Failed");
    return LVCSR_FAIL;
  }
  const int64_t sock = pHEAD->uSock;
  asr::Request request = asr::Request::control(sock, "CLOSE");
  if (!asr::sendRequest(pHEAD, request)) {
    return LVCSR_FAIL;
  }
  ASR_LOG_TRAC(sock, 'N', "[ ASR_SVC_RECG_CLOS ] : Send packets Successed(%06d:%s)",
               static_cast<int>(request.size()), request.text());
  request.release();
  asr::Reply reply;
  if (!asr::waitReply(pHEAD) || !asr::readHead(pHEAD, reply)) {
    return LVCSR_FAIL;
  }
  ASR_LOG_TRAC(sock, 'N', "[ ASR_SVC_RECG_CLOS ] : Receive packets(%.20s)", reply.head);
  if (!asr::readBody(pHEAD, reply)) {
    return LVCSR_FAIL;
  }
  ASR_LOG_TRAC(sock, 'N', "[ ASR_SVC_RECG_CLOS ] : Receive packets Successed(%.20s%s)", reply.head,
               reply.bodyText());
  // Only a body starting with "CLOSE_OK" counts as success; a complete reply with other text is
  // still a failure.
  return reply.hasAt(0, "CLOSE_OK", 8) ? LVCSR_SUCCESS : LVCSR_FAIL;
}

}  // extern "C"
