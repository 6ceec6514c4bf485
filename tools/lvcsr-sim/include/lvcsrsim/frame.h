// Server side of the LVCSR frame: parsing requests, building replies.
//
// Frame head (20 ASCII bytes): CHID "%06d", ' ', TYPE ('C' or 'D'), ' ', LENG "%10d", ' '.
// Control request body: the command word. Data request body: ' ', sub-type, ' ', sub-length
// "%10d", ' ', keyword ending in ':', binary payload (or just the 4-byte prefix of a query).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lvcsrsim {

constexpr size_t kHeadSize = 20;

struct Request {
  std::string raw;        // the whole frame as received
  int64_t chid = 0;       // descriptor number the client wrote
  char type = 0;          // 'C' or 'D'
  char subType = 0;       // data requests
  int64_t subLength = 0;  // data requests
  std::string name;       // command word, or keyword without its colon ("" for none)
  std::string payload;    // data requests: the bytes after the keyword
};

// LENG of a request head, or nothing when the head is not a frame head.
std::optional<int64_t> parseHeadLength(std::string_view head);

// The request in a head and its body; nothing when the body is not a well-formed request.
std::optional<Request> parseRequest(std::string_view head, std::string_view body);

// Replies. `chid` is echoed in the head; clients do not examine it.
std::string frameReply(int64_t chid, char type, std::string_view body);
std::string wordReply(int64_t chid, std::string_view word);       // "OPEN_OK", "EPD_FOUND", ...
std::string ackReply(int64_t chid, char subType, bool ack);       // "ASR_ACK" / "ASR_NACK" at 3
std::string resultReply(int64_t chid, std::string_view payload);  // "ASR_RESULT_INFO:" at 14
std::string errorReply(int64_t chid);                             // "ASR_ERROR" at 14
// A result reply with another keyword ("ASR_RESULT_MID_INFO:", "ASR_RESULT_DET_INFO:").
std::string resultReplyWith(int64_t chid, std::string_view keyword, std::string_view payload);
// A query reply: "ASR_ACK -c " at 3 and the record from 14.
std::string queryReply(int64_t chid, char subType, std::string_view record);

}  // namespace lvcsrsim
