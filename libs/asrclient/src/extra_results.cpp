// The N-best, phonics and mid result fetchers: one request, one result reply decoded into the
// caller's record.
#include <cstring>

#include "asr_internal.h"
#include "exchange.h"
#include "extra_result_decode.h"

namespace {

// Which trace lines a fetcher writes.
struct FetchLog {
  // The label in brackets on each trace line. The flags below change only what is traced, not how
  // the exchange runs; FetchLog{name} gives the defaults used by the phonics fetchers.
  const char* name;
  bool sentLineShowsRequest = true;  // "Send packets Successed(%06d:%s)"; else "(%d)"
  bool logSendFailure = false;
  bool logHeadAndSize = true;
  bool logBody = true;
};

// Sends the request and reads the reply; false (silently) when any step fails.
bool fetchReply(LVCSR_SOCK_HEAD* head, asr::Request& request, const FetchLog& log,
                asr::Reply& reply) {
  const int64_t sock = head->uSock;
  const int size = static_cast<int>(request.size());
  const bool sent = asr::sendRequest(head, request);
  if (!sent) {
    if (log.logSendFailure) {
      ASR_LOG_TRAC(sock, 'E', "[ %s ] : Send packets Failed(%d)", log.name, size);
    }
    return false;
  }
  if (log.sentLineShowsRequest) {
    // The request text has to be traced before release() below, after which the request is not
    // used again.
    ASR_LOG_TRAC(sock, 'N', "[ %s ] : Send packets Successed(%06d:%s)", log.name, size,
                 request.text());
  } else {
    ASR_LOG_TRAC(sock, 'N', "[ %s ] : Send packets Successed(%d)", log.name, size);
  }
  request.release();
  // The head must come before the body, because its LENG field says how many bytes follow. A
  // failed wait skips the read altogether.
  if (!asr::waitReply(head) || !asr::readHead(head, reply)) {
    return false;
  }
  if (log.logHeadAndSize) {
    // Traced before the body is read, so a reply that breaks off in its body still leaves its head
    // in the trace. The precision of 20 matches the head size and stops the print there.
    ASR_LOG_TRAC(sock, 'N', "[ %s ] : Receive packets(%.20s)", log.name, reply.head);
    ASR_LOG_TRAC(sock, 'N', "[ %s ] : Receive packets Size(%d)", log.name, reply.leng);
  }
  if (!asr::readBody(head, reply)) {
    return false;
  }
  if (log.logBody) {
    ASR_LOG_TRAC(sock, 'N', "[ %s ] : Receive packets Successed(%.20s%s)", log.name, reply.head,
                 reply.bodyText());
  }
  return true;
}

bool usable(LVCSR_SOCK_HEAD* head, const void* record) {
  // The null test on the head comes first because the next two checks work on it. Callers run this
  // before touching the record, so a refusal leaves the record as it was.
  return head != nullptr && !asr::tlsBroken(head) && !asr::noSocket(head) && record != nullptr;
}

bool hasText(const char* text) { return text != nullptr && text[0] != '\0'; }

// Shared by both phonics fetchers: `word` is the command sent, `keyword` the result keyword the
// reply must carry, and `name` the trace label.
LVCSR_RESULT phonicsFetch(LVCSR_SOCK_HEAD* head, const char* word, const char* keyword,
                          const char* name, LVCSR_RECOG_PHONICS_RESULT* out) {
  if (!usable(head, out)) {
    return LVCSR_FAIL;
  }
  // Zeroes the record without freeing it, so a record from an earlier fetch must be freed before
  // it is passed in again. A failed exchange then leaves null pointers behind.
  memset(out, 0, sizeof *out);
  asr::Request request = asr::Request::control(head->uSock, word);
  asr::Reply reply;
  if (!fetchReply(head, request, FetchLog{name}, reply) ||
      asr::parsePhonicsReply(reply.bodyText(), reply.bodyLen, keyword, out) != LVCSR_SUCCESS) {
    return LVCSR_FAIL;
  }
  // Without its JSON rendering a phonics result is a failure; what was decoded stays.
  return hasText(out->pJson) ? LVCSR_SUCCESS : LVCSR_FAIL;
}

// Works like phonicsFetch but returns the decoder's verdict unchanged. Any demand on the text
// itself is left to the caller.
LVCSR_RESULT midFetch(LVCSR_SOCK_HEAD* head, const char* word, const FetchLog& log,
                      LVCSR_RECOG_MID_RESULT* out) {
  if (!usable(head, out)) {
    return LVCSR_FAIL;
  }
  memset(out, 0, sizeof *out);
  asr::Request request = asr::Request::control(head->uSock, word);
  asr::Reply reply;
  if (!fetchReply(head, request, log, reply)) {
    return LVCSR_FAIL;
  }
  return asr::parseMidReply(reply.bodyText(), reply.bodyLen, out);
}

}  // namespace

extern "C" {

LVCSR_RESULT ASR_SVC_RECG_NBEST_PROC(LVCSR_SOCK_HEAD* pHEAD,
                                     LVCSR_RECOG_NBEST_RESULT* pRecgNbestResult) {
  if (!usable(pHEAD, pRecgNbestResult)) {
    return LVCSR_FAIL;
  }
  *pRecgNbestResult = LVCSR_RECOG_NBEST_RESULT{};
  // The record is already cleared here, so a failed send or read leaves no stale pointers in it.
  asr::Request request = asr::Request::control(pHEAD->uSock, "NBEST_RESULT");
  FetchLog log{"ASR_SVC_RECG_NBEST_PROC"};
  log.logHeadAndSize = false;
  asr::Reply reply;
  if (!fetchReply(pHEAD, request, log, reply)) {
    return LVCSR_FAIL;
  }
  return asr::parseNbestReply(reply.bodyText(), reply.bodyLen, pRecgNbestResult);
}

LVCSR_RESULT ASR_SVC_RECG_PHONICS_PROC(LVCSR_SOCK_HEAD* pHEAD,
                                       LVCSR_RECOG_PHONICS_RESULT* pRecgPhonicsResult) {
  return phonicsFetch(pHEAD, "PHONICS_RESULT", asr::frame::kResultInfo, "ASR_SVC_RECG_PHONICS_PROC",
                      pRecgPhonicsResult);
}

LVCSR_RESULT ASR_SVC_RECG_DET_PHONICS_PROC(LVCSR_SOCK_HEAD* pHEAD,
                                           LVCSR_RECOG_PHONICS_RESULT* pRecgPhonicsResult) {
  return phonicsFetch(pHEAD, "DET_PHONICS_RESULT", asr::frame::kResultDetInfo,
                      "ASR_SVC_RECG_DET_PHONICS_PROC", pRecgPhonicsResult);
}

// Returns what the decode gives, with no check of its own for an empty text, unlike
// ASR_SVC_RECG_MID_PHONICS_PROC.
LVCSR_RESULT ASR_SVC_RECG_MID_PROC(LVCSR_SOCK_HEAD* pHEAD, LVCSR_RECOG_MID_RESULT* pRecgMidResult) {
  FetchLog log{"ASR_SVC_RECG_MID_PROC"};
  log.logHeadAndSize = false;
  log.logBody = false;
  return midFetch(pHEAD, "MID_RESULT", log, pRecgMidResult);
}

LVCSR_RESULT ASR_SVC_RECG_MID_PHONICS_PROC(LVCSR_SOCK_HEAD* pHEAD,
                                           LVCSR_RECOG_MID_RESULT* pRecgMidResult) {
  if (midFetch(pHEAD, "MID_PHONICS_RESULT", FetchLog{"ASR_SVC_RECG_MID_PHONICS_PROC"},
               pRecgMidResult) != LVCSR_SUCCESS) {
    return LVCSR_FAIL;
  }
  // A reply that decodes well but holds no text counts as a failure. The record keeps what was
  // decoded, so it still needs freeing.
  return hasText(pRecgMidResult->pResult) ? LVCSR_SUCCESS : LVCSR_FAIL;
}

// Sends the caller's phonics text as a data request, where the other fetchers send a bare command
// word, and decodes the answer as a mid result.
LVCSR_RESULT ASR_SVC_RECG_SET_PHONICS_PROC(LVCSR_SOCK_HEAD* pHEAD,
                                           const LVCSR_DATA_PHONICS* pDataPhonics,
                                           LVCSR_RECOG_MID_RESULT* pRecgMidResult) {
  constexpr const char* kName = "ASR_SVC_RECG_SET_PHONICS_PROC";
  if (!usable(pHEAD, pRecgMidResult)) {
    return LVCSR_FAIL;
  }
  // Tested after usable() because the trace line reads the socket from pHEAD.
  if (pDataPhonics == nullptr) {
    ASR_LOG_TRAC(pHEAD->uSock, 'E', "[ %s ] : Failed(cINFO is NULL)", kName);
    return LVCSR_FAIL;
  }
  asr::Request request =
      asr::phonicsRequest(pHEAD->uSock, 'O', pDataPhonics->nPhonicsLen, pDataPhonics->pPhonicsStr);
  // A request that could not be built ends here, before anything is sent.
  if (!request.ok()) {
    return LVCSR_FAIL;
  }
  FetchLog log{kName};
  // The request carries binary integers and may hold zero bytes, which "%s" cannot show, so only
  // its size is traced.
  log.sentLineShowsRequest = false;
  log.logSendFailure = true;
  asr::Reply reply;
  if (!fetchReply(pHEAD, request, log, reply)) {
    return LVCSR_FAIL;
  }
  return asr::parseMidReply(reply.bodyText(), reply.bodyLen, pRecgMidResult);
}

}  // extern "C"
