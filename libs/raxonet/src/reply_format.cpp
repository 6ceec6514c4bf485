/*
 * Turns reply text into kinds, counts and field values, working only on the strings it is given.
 */
#include "reply_format.h"

#include <climits>
#include <cstring>

#include "raxonet_internal.h"

namespace raxonet {

const char* const kInitFieldNames[kInitRequired] = {"version", "maxopen", "pitch",
                                                    "speed",   "volume",  "sample_rate"};

static bool StartsWith(const char* line, const char* prefix, std::size_t* len) {
  *len = std::strlen(prefix);
  return std::strncmp(line, prefix, *len) == 0;
}

// The error prefix is tested first, so "-ERR " is recognised whichever prefix was expected. "+OK
// 12 3" counts 12, while "+OK -5" is a protocol error.
Reply ClassifyReply(const char* line, const char* okPrefix) {
  if (line == nullptr || line[0] == '\0') return {ReplyKind::kEmpty, 0};
  std::size_t len = 0;
  if (StartsWith(line, kErrPrefix, &len)) return {ReplyKind::kError, ParseDecimal(line + len)};
  if (StartsWith(line, okPrefix, &len) && line[len] >= '0' && line[len] <= '9')
    return {ReplyKind::kCount, ParseDecimal(line + len)};
  return {ReplyKind::kProtocol, 0};
}

// Negating INT_MIN would overflow, so it becomes INT_MAX.
int ServerErrno(int code) { return code == INT_MIN ? INT_MAX : -code; }

int ParseInitReply(char* data, InitValues* out) {
  out->version = nullptr;
  for (int& v : out->values) v = -1;
  char* cursor = nullptr;
  char* token = lstrqstok_r(data, ":\r\n", &cursor);
  for (int i = 0; i < kInitFields; ++i) {
    // For "v:1:2" the fourth token is missing, so 3 is returned, the index of "speed".
    if (token == nullptr) return i < kInitRequired ? i : -1;
    if (i == 0)
      out->version = token;
    else
      out->values[i - 1] = ParseDecimal(token);
    token = lstrqstok_r(nullptr, ":\r\n", &cursor);
  }
  return -1;
}

}  // namespace raxonet
