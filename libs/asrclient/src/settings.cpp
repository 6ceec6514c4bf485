// Channel settings: small binary records answered with an acknowledgement, and the speaking-rate
// request answered with a result.
#include "asr_internal.h"
#include "exchange.h"
#include "result_decode.h"

namespace {

// The null test must stay first, since the two checks after it are handed the head.
bool usable(LVCSR_SOCK_HEAD* head) {
  return head != nullptr && !asr::tlsBroken(head) && !asr::noSocket(head);
}

// A text field of L bytes (padded with zeros) must come with a text when L is positive.
bool validText(int64_t len, const char* text) {
  // The upper bound also protects the callers' arithmetic: with the length limited, sums such as
  // len + 37 cannot overflow and the cast to size_t keeps its value.
  return len >= 0 && len <= asr::frame::kMaxPayloadSize && (len == 0 || text != nullptr);
}

}  // namespace

extern "C" {

LVCSR_RESULT ASR_SVC_RECG_SET_LIST(LVCSR_SOCK_HEAD* pHEAD, const LVCSR_DATA_INFO* pDataInfo) {
  if (!usable(pHEAD) || pDataInfo == nullptr) {
    return LVCSR_FAIL;
  }
  // The numbers depend on each other: the payload is 2 * 8 + 4 * 4 = 32 bytes, the sub-length is
  // the 12 keyword characters plus 32 = 44, and the length before it is 14 more, 58. A field added
  // below changes all three.
  asr::Request request = asr::Request::data(pHEAD->uSock, 'T', 58, 44, "SET_LEXICON:", 32);
  asr::PayloadWriter out = request.payload();
  out.i64(pDataInfo->nModelId);
  out.i64(pDataInfo->nKwdId);
  out.i32(asr::enumBits(pDataInfo->nCodecType));
  out.i32(asr::enumBits(pDataInfo->nCharSet));
  out.i32(asr::enumBits(pDataInfo->bEpdUsed));
  out.i32(asr::enumBits(pDataInfo->bScoreUsed));
  asr::AckLog log{"ASR_SVC_RECG_SET_LIST"};
  log.logSendFailure = false;
  return asr::ackExchange(pHEAD, request, log);
}

LVCSR_RESULT ASR_SVC_RECG_SET_EPD_TIMEOUT(LVCSR_SOCK_HEAD* pHEAD,
                                          const LVCSR_DATA_TIMEOUT* pDataTimeOut) {
  if (!usable(pHEAD) || pDataTimeOut == nullptr) {
    return LVCSR_FAIL;
  }
  // Two 8-byte integers make 16 payload bytes; with the 16 keyword characters that is 32, and 14
  // more is 46.
  asr::Request request = asr::Request::data(pHEAD->uSock, 'E', 46, 32, "SET_EPD_TIMEOUT:", 16);
  asr::PayloadWriter out = request.payload();
  out.i64(pDataTimeOut->nStartTimeout);
  out.i64(pDataTimeOut->nDurationTimeout);
  asr::AckLog log{"ASR_SVC_RECG_SET_EPD_TIMEOUT"};
  log.logAfterBody = false;
  return asr::ackExchange(pHEAD, request, log);
}

LVCSR_RESULT ASR_SVC_RECG_SET_EPD_MARGIN(LVCSR_SOCK_HEAD* pHEAD,
                                         const LVCSR_DATA_MARGIN* pDataMargin) {
  if (!usable(pHEAD) || pDataMargin == nullptr) {
    return LVCSR_FAIL;
  }
  // The 4-byte float is followed by 12 zero bytes (the server reads a 16-byte field).
  asr::Request request = asr::Request::data(pHEAD->uSock, 'M', 45, 31, "SET_EPD_MARGIN:", 16);
  asr::PayloadWriter out = request.payload();
  out.f32(pDataMargin->fEpdMargin);
  // 4 + 12 fills the 16 payload bytes declared above, on which the lengths 31 (15 + 16) and 45 are
  // based.
  out.skip(12);
  asr::AckLog log{"ASR_SVC_RECG_SET_EPD_MARGIN"};
  log.logBodyFailure = false;
  return asr::ackExchange(pHEAD, request, log);
}

LVCSR_RESULT ASR_SVC_SET_READTIME(LVCSR_SOCK_HEAD* pHEAD,
                                  const LVCSR_DATA_READTIMEOUT* pDataReadtimeout) {
  if (!usable(pHEAD) || pDataReadtimeout == nullptr) {
    return LVCSR_FAIL;
  }
  // The server expects the sub-length 32 here although only 8 payload bytes follow.
  asr::Request request = asr::Request::data(pHEAD->uSock, 'U', 38, 32, "SET_READTIMEOUT:", 8);
  // The outer length follows the real size, 14 + 16 keyword characters + 8 payload bytes = 38, so
  // only the sub-length departs from the pattern of the other settings.
  request.payload().i64(pDataReadtimeout->nReadTimeOut);
  return asr::ackExchange(pHEAD, request, asr::AckLog{"ASR_SVC_SET_READTIME"});
}

LVCSR_RESULT ASR_SVC_SET_TRANS(LVCSR_SOCK_HEAD* pHEAD,
                               const LVCSR_DATA_TRANSACTION* pDataTransaction) {
  // The id is checked before any length is derived from it; an empty id is allowed, even with a
  // null text.
  if (!usable(pHEAD) || pDataTransaction == nullptr ||
      !validText(pDataTransaction->nTransactionIdLen, pDataTransaction->pTransactionId)) {
    return LVCSR_FAIL;
  }
  // The lengths grow with the id: for 10 bytes the payload is 8 + 10 = 18, the sub-length 15
  // keyword characters + 18 = 33, and the outer length 47.
  const int64_t len = pDataTransaction->nTransactionIdLen;
  // "SET_TRANSCTION:" is the server's spelling.
  asr::Request request = asr::Request::data(pHEAD->uSock, 'R', len + 37, len + 23,
                                            "SET_TRANSCTION:", static_cast<size_t>(len) + 8);
  asr::PayloadWriter out = request.payload();
  // The 8-byte length goes first and accounts for the + 8 in the payload size.
  out.i64(len);
  out.textPadded(pDataTransaction->pTransactionId, static_cast<size_t>(len));
  return asr::ackExchange(pHEAD, request, asr::AckLog{"ASR_SVC_SET_TRANS"});
}

LVCSR_RESULT ASR_SVC_RECG_SET_PHONICS(LVCSR_SOCK_HEAD* pHEAD,
                                      const LVCSR_DATA_PHONICS* pDataPhonics) {
  if (!usable(pHEAD) || pDataPhonics == nullptr) {
    return LVCSR_FAIL;
  }
  asr::Request request =
      asr::phonicsRequest(pHEAD->uSock, 'P', pDataPhonics->nPhonicsLen, pDataPhonics->pPhonicsStr);
  // The phonics length and text are not checked in this function; a request that could not be
  // built shows up here and must not reach the exchange.
  if (!request.ok()) {
    return LVCSR_FAIL;
  }
  return asr::ackExchange(pHEAD, request, asr::AckLog{"ASR_SVC_RECG_SET_PHONICS"});
}

// Does not use ackExchange, because the answer is a result with a payload to decode and not a
// plain acknowledgement. The steps are those of a recognition fetch: send, wait, head, body,
// parse.
LVCSR_RESULT ASR_SVC_RECG_ADD_INFO(LVCSR_SOCK_HEAD* pHEAD, const LVCSR_DATA_CHAR_TIME* pCharTime,
                                   LVCSR_RECOG_ADD_INFO* pRecgAddInfo) {
  if (!usable(pHEAD)) {
    return LVCSR_FAIL;
  }
  const int64_t sock = pHEAD->uSock;
  if (pCharTime == nullptr) {
    ASR_LOG_TRAC(sock, 'E', "[ ASR_SVC_RECG_ADD_INFO ] : Failed(cINFO is NULL)");
    return LVCSR_FAIL;
  }
  if (pRecgAddInfo == nullptr) {
    return LVCSR_FAIL;
  }
  // 13 keyword characters + 8 payload bytes = 21, and 14 more is 35.
  asr::Request request = asr::Request::data(sock, 'I', 35, 21, "SET_ADD_INFO:", 8);
  request.payload().i64(pCharTime->nCharSec);
  // Taken now because both log lines below need the size after the request has been released.
  const int size = static_cast<int>(request.size());
  const bool sent = asr::sendRequest(pHEAD, request);
  // Released before the outcome is tested, so the failure path does not have to do it.
  request.release();
  if (!sent) {
    ASR_LOG_TRAC(sock, 'E', "[ ASR_SVC_RECG_ADD_INFO ] : Send packets Failed(%d)", size);
    return LVCSR_FAIL;
  }
  ASR_LOG_TRAC(sock, 'N', "[ ASR_SVC_RECG_ADD_INFO ] : Send packets Successed(%d)", size);
  asr::Reply reply;
  if (!asr::waitReply(pHEAD) || !asr::readHead(pHEAD, reply)) {
    return LVCSR_FAIL;
  }
  ASR_LOG_TRAC(sock, 'N', "[ ASR_SVC_RECG_ADD_INFO ] : Receive packets(%.20s)", reply.head);
  ASR_LOG_TRAC(sock, 'N', "[ ASR_SVC_RECG_ADD_INFO ] : Receive packets Size(%d)", reply.leng);
  if (!asr::readBody(pHEAD, reply)) {
    return LVCSR_FAIL;
  }
  ASR_LOG_TRAC(sock, 'N', "[ ASR_SVC_RECG_ADD_INFO ] : Receive packets Successed(%.20s%s)",
               reply.head, reply.bodyText());
  // The caller's record is not cleared beforehand, and a failure at any step leaves it as it was.
  // It must therefore be initialised before the call if it is to be handed to
  // ASR_SVC_RECG_ADD_INFO_FREE whatever the outcome.
  return asr::parseSpeakingRateReply(reply.bodyText(), reply.bodyLen, pRecgAddInfo);
}

}  // extern "C"
