// The result fetchers: one control request naming the result wanted, one result reply decoded
// into the caller's record.
#include <cstring>

#include "asr_internal.h"
#include "exchange.h"
#include "result_decode.h"

namespace {

// Sends one control message, waits for the reply, reads its head and then its body, and lets the
// parser fill the record. The record is overwritten without being released, so an earlier result
// must go through ASR_SVC_RECG_PROC_FREE before the record is reused.
LVCSR_RESULT ASR_SVC_RECG_SUB_PROC(const char* pSendMsg, LVCSR_SOCK_HEAD* pHEAD,
                                   LVCSR_RECOG_RESULT* pRecgResult) {
  // Null is tested first because the other checks look into the head. A return from here leaves
  // the caller's record untouched.
  if (pHEAD == nullptr || asr::tlsBroken(pHEAD) || asr::noSocket(pHEAD) || pRecgResult == nullptr) {
    return LVCSR_FAIL;
  }
  // Cleared only once the head is usable, so a failed fetch always leaves a releasable record.
  memset(pRecgResult, 0, sizeof *pRecgResult);
  const int64_t sock = pHEAD->uSock;
  ASR_LOG_TRAC(sock, 'N', "[ ASR_SVC_RECG_SUB_PROC ] : Message Size(%d:%d)",
               static_cast<int>(strlen(pSendMsg)), 8);
  asr::Request request = asr::Request::control(sock, pSendMsg);
  if (!asr::sendRequest(pHEAD, request)) {
    return LVCSR_FAIL;
  }
  // Reads the request's size and text, so it has to come before the release below.
  ASR_LOG_TRAC(sock, 'N', "[ ASR_SVC_RECG_SUB_PROC ] : Send packets(%06d:%s)",
               static_cast<int>(request.size()), request.text());
  request.release();
  asr::Reply reply;
  // Nothing has been allocated in the record up to the parser call, so these failures return
  // without any cleanup.
  if (!asr::waitReply(pHEAD) || !asr::readHead(pHEAD, reply)) {
    return LVCSR_FAIL;
  }
  // The precision limits the output to the 20 bytes of the head, which therefore needs no
  // terminator.
  ASR_LOG_TRAC(sock, 'N', "[ ASR_SVC_RECG_SUB_PROC ] : Receive packets(%.20s)", reply.head);
  ASR_LOG_TRAC(sock, 'N', "[ ASR_SVC_RECG_SUB_PROC ] : Receive packets Size(%d)", reply.leng);
  if (!asr::readBody(pHEAD, reply)) {
    return LVCSR_FAIL;
  }
  ASR_LOG_TRAC(sock, 'N', "[ ASR_SVC_RECG_SUB_PROC ] : Receive packets Successed(%.20s%s)",
               reply.head, reply.bodyText());
  return asr::parseRecognitionReply(reply.bodyText(), reply.bodyLen, pRecgResult);
}

}  // namespace

extern "C" {

// The seven fetchers differ only in the message they send; the reply is decoded by the same parser
// for each, so they share its failure and ownership rules.
LVCSR_RESULT ASR_SVC_RECG_PROC(LVCSR_SOCK_HEAD* pHEAD, LVCSR_RECOG_RESULT* pRecgResult) {
  return ASR_SVC_RECG_SUB_PROC("SEND_RESULT", pHEAD, pRecgResult);
}

LVCSR_RESULT ASR_SVC_RECG_STR_PROC(LVCSR_SOCK_HEAD* pHEAD, LVCSR_RECOG_RESULT* pRecgResult) {
  return ASR_SVC_RECG_SUB_PROC("STR_RESULT", pHEAD, pRecgResult);
}

LVCSR_RESULT ASR_SVC_RECG_WORD_PROC(LVCSR_SOCK_HEAD* pHEAD, LVCSR_RECOG_RESULT* pRecgResult) {
  return ASR_SVC_RECG_SUB_PROC("WORD_RESULT", pHEAD, pRecgResult);
}

LVCSR_RESULT ASR_SVC_RECG_SENT_PROC(LVCSR_SOCK_HEAD* pHEAD, LVCSR_RECOG_RESULT* pRecgResult) {
  return ASR_SVC_RECG_SUB_PROC("SENT_RESULT", pHEAD, pRecgResult);
}

LVCSR_RESULT ASR_SVC_RECG_ADDR_PROC(LVCSR_SOCK_HEAD* pHEAD, LVCSR_RECOG_RESULT* pRecgResult) {
  return ASR_SVC_RECG_SUB_PROC("ADDR_RESULT", pHEAD, pRecgResult);
}

LVCSR_RESULT ASR_SVC_RECG_KWD_PROC(LVCSR_SOCK_HEAD* pHEAD, LVCSR_RECOG_RESULT* pRecgResult) {
  return ASR_SVC_RECG_SUB_PROC("KWD_RESULT", pHEAD, pRecgResult);
}

LVCSR_RESULT ASR_SVC_RECG_SMI_PROC(LVCSR_SOCK_HEAD* pHEAD, LVCSR_RECOG_RESULT* pRecgResult) {
  return ASR_SVC_RECG_SUB_PROC("SMI_RESULT", pHEAD, pRecgResult);
}

}  // extern "C"
