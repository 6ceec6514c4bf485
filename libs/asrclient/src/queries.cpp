// The server queries (resource, channels, models, time-outs, statistics, the model/lexicon list)
// and the common-lexicon maintenance. Queries are answered with "ASR_ACK -c " and a record.
#include <cstring>

#include "asr_internal.h"
#include "exchange.h"
#include "query_decode.h"

namespace {

// The null check has to come first, because the two checks behind it look into the head. A refusal
// here writes no log line of its own.
bool usable(LVCSR_SOCK_HEAD* head) {
  return head != nullptr && !asr::tlsBroken(head) && !asr::noSocket(head);
}

// Returns true when the call must be refused, so callers can chain it with ||. It reads the socket
// number for the log and therefore has to stand behind a null check of the head.
bool refuseAbsent(LVCSR_SOCK_HEAD* head, const void* record, const char* name) {
  if (record != nullptr) {
    return false;
  }
  ASR_LOG_TRAC(head->uSock, 'E', "[ %s ] : Failed(cINFO is NULL)", name);
  return true;
}

// A name field of L bytes must come with a name when L is positive.
bool validName(int64_t len, const char* text) {
  // The upper limit also keeps the later sums, such as nameLen + 57, far from overflow. The test
  // for negatives makes the casts to size_t keep their value.
  return len >= 0 && len <= asr::frame::kMaxPayloadSize && (len == 0 || text != nullptr);
}

// Sends a query and decodes the record behind "ASR_ACK -c " with `decode`. A reply with
// "ASR_ACK" but no record is a success that fills nothing.
template <typename Record>
LVCSR_RESULT query(LVCSR_SOCK_HEAD* head, asr::Request& request, const char* name, Record* out,
                   bool (*decode)(asr::WireReader, Record*)) {
  asr::Reply reply;
  // The log entries of this exchange carry the name of the public function, passed in through
  // AckLog.
  if (!asr::sendAndReceive(head, request, asr::AckLog{name}, reply)) {
    return LVCSR_FAIL;
  }
  if (!asr::isAck(reply)) {
    asr::logUnintelligible(head, name, reply);
    return LVCSR_FAIL;
  }
  // An empty reader as a placeholder. queryRecord replaces it when it finds a record.
  asr::WireReader record(nullptr, 0);
  if (!asr::queryRecord(reply.bodyText(), reply.bodyLen, &record)) {
    return LVCSR_SUCCESS;
  }
  // The reply was acknowledged but its record could not be read, so it is logged like any other
  // unintelligible reply and the query fails.
  if (!decode(record, out)) {
    asr::logUnintelligible(head, name, reply);
    return LVCSR_FAIL;
  }
  return LVCSR_SUCCESS;
}

// The whole path for queries that consist of one letter. Record is deduced from both the output
// pointer and the decoder, so pairing a query with the decoder of another record does not compile.
template <typename Record>
LVCSR_RESULT keywordlessQuery(LVCSR_SOCK_HEAD* head, char subType, const char* name, Record* out,
                              bool (*decode)(asr::WireReader, Record*)) {
  if (!usable(head) || refuseAbsent(head, out, name)) {
    return LVCSR_FAIL;
  }
  asr::Request request = asr::Request::query(head->uSock, subType);
  return query(head, request, name, out, decode);
}

}  // namespace

extern "C" {

// Written out instead of using keywordlessQuery because this record is found by its offset and not
// by the text before it. A bare acknowledgement is therefore a failure here, while the other
// queries accept it.
LVCSR_RESULT ASR_SVC_RESOURCE(LVCSR_SOCK_HEAD* pHEAD, LVCSR_DATA_RESOURCE* pDataResource) {
  constexpr const char* kName = "ASR_SVC_RESOURCE";
  if (!usable(pHEAD) || refuseAbsent(pHEAD, pDataResource, kName)) {
    return LVCSR_FAIL;
  }
  asr::Request request = asr::Request::query(pHEAD->uSock, 'R');
  asr::Reply reply;
  if (!asr::sendAndReceive(pHEAD, request, asr::AckLog{kName}, reply)) {
    return LVCSR_FAIL;
  }
  if (!asr::isAck(reply)) {
    asr::logUnintelligible(pHEAD, kName, reply);
    return LVCSR_FAIL;
  }
  // The resource record always sits at offset 14, whatever precedes it.
  const size_t at = asr::frame::kQueryRecordOffset;
  // A body of 14 bytes or fewer gives an empty reader at the start of the body, so the pointer
  // never passes the end and decoding fails. The record takes 24 bytes (one double and four 4-byte
  // values), so the shortest body that decodes has 38.
  const asr::WireReader record(
      reinterpret_cast<const unsigned char*>(reply.bodyText()) + (reply.bodyLen > at ? at : 0),
      reply.bodyLen > at ? reply.bodyLen - at : 0);
  if (!asr::decodeResource(record, pDataResource)) {
    asr::logUnintelligible(pHEAD, kName, reply);
    return LVCSR_FAIL;
  }
  ASR_LOG_TRAC(pHEAD->uSock, 'N', "[ %s ] : Receive data packets Successed", kName);
  return LVCSR_SUCCESS;
}

// The list is allocated for the caller, who releases it with ASR_SVC_CHANNEL_FREE. Release an
// earlier result before reusing the record, since a new list overwrites the pointer.
LVCSR_RESULT ASR_SVC_CHANNEL(LVCSR_SOCK_HEAD* pHEAD, LVCSR_DATA_CHANNEL* pDataChannel) {
  return keywordlessQuery(pHEAD, 'Q', "ASR_SVC_CHANNEL", pDataChannel, asr::decodeChannels);
}

// The models, their names and their keyword sets are allocated and belong to the caller until
// ASR_SVC_MODEL_FREE.
LVCSR_RESULT ASR_SVC_MODEL(LVCSR_SOCK_HEAD* pHEAD, LVCSR_DATA_MODEL* pDataModel) {
  return keywordlessQuery(pHEAD, 'M', "ASR_SVC_MODEL", pDataModel, asr::decodeModels);
}

// This record holds two plain numbers, so there is nothing to release afterwards.
LVCSR_RESULT ASR_SVC_TIMEOUT(LVCSR_SOCK_HEAD* pHEAD, LVCSR_DATA_SERVERTIMEOUT* pDataServertimeout) {
  return keywordlessQuery(pHEAD, 'T', "ASR_SVC_TIMEOUT", pDataServertimeout,
                          asr::decodeServerTimeout);
}

LVCSR_RESULT ASR_SVC_STAT(LVCSR_SOCK_HEAD* pHEAD, const LVCSR_DATA_DATETERM* pDataTerm,
                          LVCSR_DATA_STATDATE* pDataStatDate) {
  constexpr const char* kName = "ASR_SVC_STAT";
  // A missing result record is logged by refuseAbsent, a missing date range is refused silently.
  if (!usable(pHEAD) || refuseAbsent(pHEAD, pDataStatDate, kName) || pDataTerm == nullptr) {
    return LVCSR_FAIL;
  }
  // The keyword has 10 characters and the two dates 16 bytes, which gives the inner length 26. The
  // outer length adds the 14 characters of the sub-header: 40.
  asr::Request request = asr::Request::data(pHEAD->uSock, 'S', 40, 26, "SET_STATS:", 16);
  asr::PayloadWriter out = request.payload();
  out.i64(pDataTerm->nStartDate);
  out.i64(pDataTerm->nEndDate);
  return query(pHEAD, request, kName, pDataStatDate, asr::decodeStatistics);
}

LVCSR_RESULT ASR_SVC_CREATE_WORD(LVCSR_SOCK_HEAD* pHEAD, const LVCSR_DATA_WORD* pDataWord) {
  if (!usable(pHEAD) || pDataWord == nullptr ||
      !validName(pDataWord->nKWDNameLen, pDataWord->pKWDName)) {
    return LVCSR_FAIL;
  }
  const int64_t nameLen = pDataWord->nKWDNameLen;
  const int64_t entries = pDataWord->nKWDResultCnt;
  constexpr int64_t kEntrySize = sizeof(LVCSR_DATA_KWD_RESULT);
  // Dividing the limit, instead of multiplying the caller's count, keeps the check itself from
  // overflowing. It also bounds the product in the payload size below.
  if (entries < 0 || entries > asr::frame::kMaxPayloadSize / kEntrySize ||
      (entries > 0 && pDataWord->pKWDResult == nullptr)) {
    return LVCSR_FAIL;
  }
  // The 24 bytes are the model id, the name length and the entry count. With 256-byte entries, a
  // 4-byte name and two entries take 4 + 24 + 512 = 540 bytes.
  const int64_t payload = nameLen + 24 + kEntrySize * entries;
  // The keyword has 27 characters and the sub-header 14, hence payload + 27 inside and payload +
  // 41 outside. The writes below must add up to exactly the payload size given here.
  asr::Request request =
      asr::Request::data(pHEAD->uSock, 'A', payload + 41, payload + 27,
                         "CREATE_COMMON_LEXICON_DATA:", static_cast<size_t>(payload));
  asr::PayloadWriter out = request.payload();
  out.i64(pDataWord->nModelId);
  out.i64(nameLen);
  // The field is as long as the caller declared: the name "ab" with length 4 goes out as "ab" and
  // two zero bytes.
  out.textPadded(pDataWord->pKWDName, static_cast<size_t>(nameLen));
  out.i64(entries);
  for (int64_t i = 0; i < entries; ++i) {
    const LVCSR_DATA_KWD_RESULT& e = pDataWord->pKWDResult[i];
    // Token and symbol go out at their full array size whatever the text length, which is what
    // makes each entry the same size.
    out.textPadded(e.szToken, sizeof e.szToken);
    out.textPadded(e.szSymbol, sizeof e.szSymbol);
  }
  return asr::ackExchange(pHEAD, request, asr::AckLog{"ASR_SVC_CREATE_WORD"});
}

LVCSR_RESULT ASR_SVC_DELETE_WORD(LVCSR_SOCK_HEAD* pHEAD, const LVCSR_DATA_WORD_KWD* pDataWordKwd) {
  if (!usable(pHEAD) || pDataWordKwd == nullptr ||
      !validName(pDataWordKwd->nKWDNameLen, pDataWordKwd->pKWDName)) {
    return LVCSR_FAIL;
  }
  const int64_t nameLen = pDataWordKwd->nKWDNameLen;
  // Behind the 27-character keyword come two 8-byte numbers and the name, so a 6-byte name gives
  // 27 + 16 + 6 = 49 inside and 63 outside.
  asr::Request request =
      asr::Request::data(pHEAD->uSock, 'D', nameLen + 57, nameLen + 43,
                         "DELETE_COMMON_LEXICON_DATA:", static_cast<size_t>(nameLen) + 16);
  asr::PayloadWriter out = request.payload();
  out.i64(pDataWordKwd->nModelId);
  out.i64(nameLen);
  out.textPadded(pDataWordKwd->pKWDName, static_cast<size_t>(nameLen));
  return asr::ackExchange(pHEAD, request, asr::AckLog{"ASR_SVC_DELETE_WORD"});
}

// Fills the same record as ASR_SVC_MODEL but asks with a control request. The exchange is spelled
// out step by step so that each stage gets its own log line.
LVCSR_RESULT ASR_SVC_RECG_LIST_VIEW(LVCSR_SOCK_HEAD* pHEAD, LVCSR_DATA_MODEL* pDataModel) {
  constexpr const char* kName = "ASR_SVC_RECG_LIST_VIEW";
  // The socket is tested separately from the other conditions because its failure is logged, while
  // a null head or a broken TLS session is not.
  if (pHEAD == nullptr || asr::tlsBroken(pHEAD)) {
    return LVCSR_FAIL;
  }
  const int64_t sock = pHEAD->uSock;
  if (asr::noSocket(pHEAD)) {
    ASR_LOG_TRAC(sock, 'E', "[ %s ] : Socked Failed(%d)", kName, static_cast<int>(sock));
    return LVCSR_FAIL;
  }
  if (refuseAbsent(pHEAD, pDataModel, kName)) {
    return LVCSR_FAIL;
  }
  asr::Request request = asr::Request::control(sock, "LEXICON_LIST");
  const bool sent = asr::sendRequest(pHEAD, request);
  // Released before the result is looked at, so the failing path gives the request back too.
  request.release();
  if (!sent) {
    ASR_LOG_TRAC(sock, 'E', "[ %s ] : Send packets Failed", kName);
    return LVCSR_FAIL;
  }
  ASR_LOG_TRAC(sock, 'N', "[ %s ] : Send packets Successed", kName);
  asr::Reply reply;
  if (!asr::waitReply(pHEAD)) {
    return LVCSR_FAIL;
  }
  // The head has to be read before the body, because it announces how long the body is.
  if (!asr::readHead(pHEAD, reply)) {
    ASR_LOG_TRAC(sock, 'E', "[ %s ] : Head Receive packets Failed", kName);
    return LVCSR_FAIL;
  }
  ASR_LOG_TRAC(sock, 'N', "[ %s ] : Receive packets(%s)", kName, reply.head);
  if (!asr::readBody(pHEAD, reply)) {
    ASR_LOG_TRAC(sock, 'E', "[ %s ] : Receive data packets Failed(%s)", kName,
                 reply.head + asr::frame::kLengOffset);
    return LVCSR_FAIL;
  }
  ASR_LOG_TRAC(sock, 'N', "[ %s ] : Receive data packets[%s]", kName, reply.bodyText());
  if (!asr::isAck(reply)) {
    asr::logUnintelligible(pHEAD, kName, reply);
    return LVCSR_FAIL;
  }
  asr::WireReader record(nullptr, 0);
  // Only a record that is present but unreadable fails. Without a record the decoder is skipped
  // and the call succeeds with the caller's record unchanged.
  if (asr::queryRecord(reply.bodyText(), reply.bodyLen, &record) &&
      !asr::decodeModels(record, pDataModel)) {
    asr::logUnintelligible(pHEAD, kName, reply);
    return LVCSR_FAIL;
  }
  ASR_LOG_TRAC(sock, 'N', "[ %s ] : Receive data packets Successed", kName);
  return LVCSR_SUCCESS;
}

}  // extern "C"
