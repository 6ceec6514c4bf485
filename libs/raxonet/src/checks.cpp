// Parameter checks shared by all request functions: each refuses with one logged message.
#include <cerrno>

#include "raxonet_internal.h"

namespace raxonet {
namespace {

// Logs the number ErrNum derives from the code but leaves the code itself in errno:
// kNotInitialized is logged as 302 while errno holds 30017. errno is set after the logging call,
// which could otherwise overwrite it.
int Refuse(int id, int code, const char* what) {
  plprintf(kLogError, id, "Error Code[ %d ], Error Message[ %s, %s ]\n", ErrNum(code), what,
           ErrText(code));
  errno = code;
  return -1;
}

// Windows language identifiers the callers of the server sometimes pass: Korean, English (US,
// UK, Australia), Chinese and Japanese become the server's languages 0 to 3.
int TranslateLanguage(int language) {
  switch (language) {
    case 1042:
      return 0;
    case 1033:
    case 2057:
    case 3081:
      return 1;
    case 2052:
      return 2;
    case 1041:
      return 3;
    default:
      // Anything else passes through unchanged, so the range test is left to the caller.
      return language;
  }
}

}  // namespace
}  // namespace raxonet

using namespace raxonet;

extern "C" int CheckTTSOutputPathParameter(const char* path) {
  if (path == nullptr) return Refuse(-1, kEINVAL, "TTS output path is NULL");
  if (*path == '\0') return Refuse(-1, kEINVAL, "TTS output path length is zero");
  // An accepted argument also clears errno, so no older error remains after a 0.
  errno = 0;
  return 0;
}

extern "C" int CheckTTSInputDataParameter(const char* textOrFile) {
  if (textOrFile == nullptr) return Refuse(-1, kEINVAL, "TTS Input text or file is NULL");
  if (*textOrFile == '\0') return Refuse(-1, kEINVAL, "TTS Input text or file length is zero");
  errno = 0;
  return 0;
}

extern "C" int CheckHostPortParameter(const char* host, const char* port) {
  if (host == nullptr || port == nullptr)
    return Refuse(-1, kEINVAL, "host or port argument is NULL");
  if (*host == '\0' || *port == '\0') return Refuse(-1, kEINVAL, "host or port length is zero");
  errno = 0;
  return 0;
}

extern "C" int CheckLanguageSpeakerParameter(int* language, int speaker) {
  if (language == nullptr) return Refuse(-1, kEINVAL, "Invalid Language or Speaker argument");
  // The limit applies to the translated value: 1042 becomes 0 and passes, while 10 stays 10 and is
  // refused. The caller's variable is written only once both values have passed.
  int translated = TranslateLanguage(*language);
  if (translated > 9 || speaker > 19)
    return Refuse(-1, kEINVAL, "Invalid Language or Speaker argument");
  *language = translated;
  errno = 0;
  return 0;
}

extern "C" int CheckTTSDescriptorParameter(int descriptor) {
  // The range is tested before the tables are asked about the descriptor. An out-of-range number
  // is logged under -1, an unused one under its own number.
  if (descriptor < 0 || descriptor >= kSlots)
    return Refuse(-1, kEINVAL, "Invalid TTS DB descriptor");
  if (!TablesInitialised() || !DescriptorInUse(descriptor))
    return Refuse(descriptor, kNotInitialized, "RAXONET_INIT function not initialized");
  errno = 0;
  return 0;
}
