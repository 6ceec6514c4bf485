// Descriptor options: 1 version text, 2 maxopen, 3 pitch, 4 speed, 5 volume, 6 sample rate,
// 7..10 options 7..10. Only 7..10 can be changed; they go into every later request line.
#include <cerrno>
#include <cstring>

#include "raxonet_internal.h"

namespace raxonet {
namespace {

// Logs a refusal, sets errno and returns -1, so callers can return its result directly. The format
// must take exactly one %d and then one %s, for the error number and its text.
int Refuse(int code, const char* format) {
  plprintf(kLogError, -1, format, ErrNum(code), ErrText(code));
  errno = code;
  return -1;
}

// Maps an option to its field in the descriptor's entry. Option 1 is text, so it yields nullptr
// like an unknown number.
int* IntOption(TTSNETDB& db, int option) {
  switch (option) {
    case 2:
      return &db.nMaxOpen;
    case 3:
      return &db.nPitch;
    case 4:
      return &db.nSpeed;
    case 5:
      return &db.nVolume;
    case 6:
      return &db.nSampleRate;
    case 7:
      return &db.nOption7;
    case 8:
      return &db.nOption8;
    case 9:
      return &db.nOption9;
    case 10:
      return &db.nOption10;
    default:
      return nullptr;
  }
}

}  // namespace
}  // namespace raxonet

using namespace raxonet;

// The range check does two jobs: it keeps options 2 to 6 read-only, although IntOption knows them,
// and it guarantees that the pointer written through is not null.
extern "C" int RAXONET_SETOPT(int descriptor, int option, const int* value) {
  if (CheckTTSDescriptorParameter(descriptor) < 0) return -1;
  if (value == nullptr) return Refuse(kEINVAL, "RAXONET_SETOPT: %d: Value is NULL: %s\n");
  if (option < 7 || option > 10)
    return Refuse(kEINVAL, "RAXONET_SETOPT: %d: Invalid request: %s\n");
  *IntOption(_tnetdb[descriptor], option) = *value;
  errno = 0;
  return 0;
}

// What value must point to depends on the option: RAXONET_VERSION_SIZE bytes for 1, an int for 2
// to 10.
extern "C" int RAXONET_GETOPT(int descriptor, int option, void* value) {
  if (CheckTTSDescriptorParameter(descriptor) < 0) return -1;
  if (value == nullptr) return Refuse(kEINVAL, "RAXONET_GETOPT: %d: Value is NULL: %s\n");
  TTSNETDB& db = _tnetdb[descriptor];
  if (option == 1) {
    // The caller's buffer size is not passed: copy at most RAXONET_VERSION_SIZE bytes.
    const char* version = db.pVersion != nullptr ? db.pVersion : "";
    // One byte is held back so that the terminator still fits.
    std::size_t n = strnlen(version, RAXONET_VERSION_SIZE - 1);
    std::memcpy(value, version, n);
    static_cast<char*>(value)[n] = '\0';
  } else {
    int* field = IntOption(db, option);
    if (field == nullptr) return Refuse(kEINVAL, "RAXONET_GETOPT: %d: Invalid request: %s\n");
    std::memcpy(value, field, sizeof(int));
  }
  errno = 0;
  return 0;
}
