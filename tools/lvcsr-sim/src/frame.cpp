/*
 * Reads and writes the frames of the protocol: a fixed head of channel id, type and body length,
 * then the body. parseHeadLength checks a head alone and tells how many body bytes belong to it;
 * parseRequest then takes head and body together and splits them into name, sub-type and payload.
 * The reply builders compose a body and pass it to frameReply, which puts a head with the matching
 * length in front. Nothing is kept between calls, and malformed input yields an empty optional.
 */
#include "lvcsrsim/frame.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace lvcsrsim {

namespace {

constexpr size_t kDataPrefix = 14;  // ' ', sub-type, ' ', sub-length(10), ' '
constexpr int64_t kMaxFrameBody = 64 * 1024 * 1024 + 1024;

// A decimal field, right-aligned with leading spaces.
std::optional<int64_t> number(std::string_view field) {
  size_t i = 0;
  while (i < field.size() && field[i] == ' ') {
    ++i;
  }
  // A minus sign is accepted here, so callers that need a length must refuse negative values
  // themselves. Blank fields, a lone "-" and trailing spaces give no number. The fields passed in
  // have at most 10 characters, so v cannot overflow.
  bool negative = false;
  if (i < field.size() && field[i] == '-') {
    negative = true;
    ++i;
  }
  if (i == field.size()) {
    return std::nullopt;
  }
  int64_t v = 0;
  for (; i < field.size(); ++i) {
    if (!isdigit(static_cast<unsigned char>(field[i]))) {
      return std::nullopt;
    }
    v = v * 10 + (field[i] - '0');
  }
  return negative ? -v : v;
}

// The id is reduced to its last six digits so that it fits its column: 1234567 is sent as 234567.
// The widths add up to 6+1+1+1+10+1 = 20 bytes.
std::string header(int64_t chid, char type, size_t length) {
  char head[64];
  snprintf(head, sizeof head, "%06d %c %10d ", static_cast<int>(chid % 1000000), type,
           static_cast<int>(length));
  return std::string(head, kHeadSize);
}

}  // namespace

std::optional<int64_t> parseHeadLength(std::string_view head) {
  // The size is tested first because the other tests index up to byte 19.
  if (head.size() != kHeadSize || head[6] != ' ' || head[8] != ' ' || head[19] != ' ' ||
      (head[7] != 'C' && head[7] != 'D')) {
    return std::nullopt;
  }
  std::optional<int64_t> leng = number(head.substr(9, 10));
  if (!leng || *leng < 0 || *leng > kMaxFrameBody) {
    return std::nullopt;
  }
  return leng;
}

std::optional<Request> parseRequest(std::string_view head, std::string_view body) {
  std::optional<int64_t> leng = parseHeadLength(head);
  // A bad head does not return at once, so the size is tested again before the id is cut out.
  std::optional<int64_t> chid = head.size() == kHeadSize ? number(head.substr(0, 6)) : std::nullopt;
  if (!leng || !chid || static_cast<size_t>(*leng) != body.size()) {
    return std::nullopt;
  }
  Request r;
  r.raw.assign(head);
  r.raw.append(body);
  r.chid = *chid;
  r.type = head[7];
  if (r.type == 'C') {
    r.name.assign(body);
    return r;
  }
  if (body.size() < 4 || body[0] != ' ' || body[2] != ' ') {
    return std::nullopt;
  }
  r.subType = body[1];
  // Bodies of 4 to 13 bytes have no room for the sub-length; name and payload stay empty.
  if (body.size() < kDataPrefix) {
    return r;  // a query without keyword or payload
  }
  std::optional<int64_t> sub = number(body.substr(3, 10));
  if (!sub || body[13] != ' ') {
    return std::nullopt;
  }
  r.subLength = *sub;
  size_t i = kDataPrefix;
  // A keyword is a run of capitals and underscores that ends in a colon. If the run is empty or
  // ends otherwise, everything after the prefix is payload. Only the first colon separates, so the
  // payload may contain more.
  while (i < body.size() && (isupper(static_cast<unsigned char>(body[i])) || body[i] == '_')) {
    ++i;
  }
  if (i < body.size() && body[i] == ':' && i > kDataPrefix) {
    r.name.assign(body.substr(kDataPrefix, i - kDataPrefix));
    r.payload.assign(body.substr(i + 1));
  } else {
    r.payload.assign(body.substr(kDataPrefix));
  }
  return r;
}

std::string frameReply(int64_t chid, char type, std::string_view body) {
  std::string out = header(chid, type, body.size());
  out.append(body);
  return out;
}

std::string wordReply(int64_t chid, std::string_view word) { return frameReply(chid, 'C', word); }

std::string ackReply(int64_t chid, char subType, bool ack) {
  std::string body = " ";
  body += subType;
  body += ' ';
  body += ack ? "ASR_ACK" : "ASR_NACK";
  return frameReply(chid, 'D', body);
}

std::string resultReply(int64_t chid, std::string_view payload) {
  return resultReplyWith(chid, "ASR_RESULT_INFO:", payload);
}

std::string queryReply(int64_t chid, char subType, std::string_view record) {
  std::string body = " ";
  body += subType;
  body += " ASR_ACK -c ";
  body.append(record);
  return frameReply(chid, 'D', body);
}

std::string resultReplyWith(int64_t chid, std::string_view keyword, std::string_view payload) {
  char prefix[64];
  // The sub-length counts keyword and payload, the head's length also the 14-byte prefix.
  // "ASR_RESULT_INFO:" with a 7-byte payload gives 23 and 37.
  snprintf(prefix, sizeof prefix, " R %10d ", static_cast<int>(keyword.size() + payload.size()));
  std::string body(prefix, kDataPrefix);
  body += keyword;
  body.append(payload);
  return frameReply(chid, 'D', body);
}

std::string errorReply(int64_t chid) {
  const std::string keyword = "ASR_ERROR";
  char prefix[64];
  snprintf(prefix, sizeof prefix, " R %10d ", static_cast<int>(keyword.size()));
  return frameReply(chid, 'D', std::string(prefix, kDataPrefix) + keyword);
}

}  // namespace lvcsrsim
