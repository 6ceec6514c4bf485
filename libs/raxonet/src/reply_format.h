// The reply lines of the TTS server and the INIT reply data, decoded without any I/O.
//
//   "+OK <n>[ <field> ...]\r\n"     success; n bytes of data follow when n > 0. The byte after
//                                   "+OK " must be a digit.
//   "-ERR <c>\r\n"                  failure with server code c (the client leaves -c in errno)
//   "+HIGHLIGHT_OK <n>\r\n"         side data of n bytes follows ("+LIPSYNC_OK ",
//   "+BOOKMARK_OK <n>\r\n"           "+BOOKMARK_OK " likewise)
//
// INIT reply data: "version:maxopen:pitch:speed:volume:sample_rate[:o7[:o8[:o9[:o10]]]]",
// possibly ended by CR LF; empty fields are skipped, double quotes protect colons.
#pragma once

namespace raxonet {

inline constexpr char kOkPrefix[] = "+OK ";
inline constexpr char kErrPrefix[] = "-ERR ";
inline constexpr char kHighlightPrefix[] = "+HIGHLIGHT_OK ";
inline constexpr char kLipsyncPrefix[] = "+LIPSYNC_OK ";
inline constexpr char kBookmarkPrefix[] = "+BOOKMARK_OK ";

enum class ReplyKind {
  kEmpty,     // first byte NUL: no reply
  kError,     // "-ERR ": value is the server code c
  kCount,     // the expected prefix and a digit: value is the count n
  kProtocol,  // anything else
};

struct Reply {
  ReplyKind kind;
  int value;
};

// Classifies a NUL-terminated reply line; okPrefix is "+OK " for command replies or the
// keyword of a side-data reply.
Reply ClassifyReply(const char* line, const char* okPrefix);

// Value for errno after a "-ERR c" reply: -c, kept within the int range.
int ServerErrno(int code);

inline constexpr int kInitRequired = 6;
inline constexpr int kInitFields = 10;

struct InitValues {
  const char* version;          // points into the parsed data
  int values[kInitFields - 1];  // maxopen, pitch, speed, volume, sample_rate, options 7..10
};

// Names of the required fields, in order, as the error messages print them.
extern const char* const kInitFieldNames[kInitRequired];

// Cuts `data` (NUL-terminated, changed in place) into the INIT values. Returns -1 when all
// required fields are present, else the index of the first missing one. Absent options are -1,
// text that is not a number gives 0.
int ParseInitReply(char* data, InitValues* out);

}  // namespace raxonet
