// Streaming synthesis: RAXONET_OPEN sends the text and keeps the connection as a channel; each
// RAXONET_READ is one "READ n" exchange whose audio lands in the caller's frame; RAXONET_CLOSE
// sends "CLOSE" and frees the channel.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "raxonet_internal.h"

namespace raxonet {
namespace {

// Logs a refusal and returns -1. The format must take the mapped number first and the text second.
// errno is set after logging, so that nothing done while logging can replace the code the caller
// reads.
int Refuse(int id, int code, const char* format) {
  plprintf(kLogError, id, format, ErrNum(code), ErrText(code));
  errno = code;
  return -1;
}

// Formats with bits 4 to 7 equal to 0x20 or 0x30 cannot be streamed.
bool StreamableFormat(int format) {
  // Only bits 4 to 7 count: 0x121 gives 0x20 and is refused, while 273 (0x111) gives 0x10 and
  // 0x2F1 gives 0xF0, which both pass.
  int family = format & 0xF0;
  return family != 0x20 && family != 0x30;
}

// Carries the arguments of both open forms into OpenInternal. The entry points fill it by
// position, so reordering fields of the same type would silently swap values on the wire.
struct OpenArgs {
  const char* func;  // RAXONET_OPEN_INTERNAL or RAXONET_OPEN_INTERNAL_VC
  // Adds the vc field to the end of the line, even when vc is 0.
  bool vcForm;
  int descriptor;
  const char* text;
  int format;
  // Nonzero skips the format check; both entry points below pass 0.
  int anyFormat;
  int pitch, speed, volume, mode, extra1, extra2;
  int vc;
  const char* uploadPath;
  int extra3;
};

// Opens in two exchanges on one connection, first the command line and then the text with the
// optional upload. Arguments are checked before connecting, so a refused call causes no traffic.
// Returns the channel index, or -1 with errno set.
int OpenInternal(const OpenArgs& a) {
  if (CheckTTSDescriptorParameter(a.descriptor) < 0) return -1;
  if (CheckTTSInputDataParameter(a.text) < 0) return -1;
  if (!a.anyFormat && !StreamableFormat(a.format)) {
    plprintf(kLogError, a.descriptor, "%s: %d: invalid format=%d: %s\n", a.func, ErrNum(kBadFormat),
             a.format, ErrText(kBadFormat));
    errno = kBadFormat;
    return -1;
  }
  TTSNETDB* db = &_tnetdb[a.descriptor];
  int sock = RAXOSOCK_CONNECT(db->pHost, db->pPort, db->nConnTimeout);
  if (sock < 0) return -1;

  // The line announces the byte lengths of the text and of the upload, so both must be known
  // before it is sent.
  long long uploadSize = file_size(a.uploadPath);
  int textLength = 0;
  while (a.text[textLength] != '\0') ++textLength;
  char line[kLineSize];
  // A vc of 0 or less keeps the plain keyword, though the vc form still appends the number.
  const char* keyword = a.vcForm && a.vc > 0 ? "OPEN_VC" : "OPEN";
  // Only the low four bits of the mode are sent: 0x23 goes out as 3. n is then the offset at which
  // the line ending is appended.
  int n = std::snprintf(line, sizeof line, "%s %d %d %d %d %d %d %d %d %d %d %d %d %d %d %lld %d",
                        keyword, db->nLanguage, db->nSpeaker, a.format, a.pitch, a.speed, a.volume,
                        db->nOption7, db->nOption8, db->nOption9, db->nOption10, a.mode & 15,
                        a.extra1, a.extra2, textLength, uploadSize, a.extra3);
  if (a.vcForm)
    std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " %d\r\n", a.vc);
  else
    std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "\r\n");

  char scratch[kLineSize];
  char* data = nullptr;
  if (SendSocketCommand(a.descriptor, sock, line, nullptr, db->nReadTimeout, nullptr, scratch,
                        kLineSize, &data) < 0)
    return -1;
  // The reply data may sit in scratch or in a separate heap block; only the latter may be freed.
  if (data != scratch) std::free(data);
  data = nullptr;
  if (SendSocketCommand(a.descriptor, sock, a.text, a.uploadPath, db->nReadTimeout, nullptr,
                        scratch, kLineSize, &data) < 0)
    return -1;
  if (data != scratch) std::free(data);

  // A slot is taken only after both exchanges succeed, so a failed open does not use up a place in
  // the table.
  int channel = TakeChannelSlot(db, sock);
  if (channel < 0) {
    CloseSocketMultiOS(sock);
    plprintf(kLogError, -1, "%s: %d: TTSNETCS Full: %s\n", a.func, ErrNum(kEFULL), ErrText(kEFULL));
    errno = kEFULL;
    return -1;
  }
  errno = 0;
  return channel;
}

}  // namespace
}  // namespace raxonet

using namespace raxonet;

extern "C" int RAXONET_OPEN(int descriptor, const char* text, int format, int pitch, int speed,
                            int volume, int mode, int extra1, int extra2) {
  return OpenInternal({"RAXONET_OPEN_INTERNAL", false, descriptor, text, format, 0, pitch, speed,
                       volume, mode, extra1, extra2, 0, nullptr, 0});
}

extern "C" int RAXONET_OPEN_VC(int descriptor, const char* text, int format, int pitch, int speed,
                               int volume, int mode, int extra1, int extra2, int vc) {
  return OpenInternal({"RAXONET_OPEN_INTERNAL_VC", true, descriptor, text, format, 0, pitch, speed,
                       volume, mode, extra1, extra2, vc, nullptr, 0});
}

// Sends -1 for pitch, speed and volume, and 0 for the mode and the extras.
extern "C" int RAXONET_OPEN_S(int descriptor, const char* text, int format) {
  return RAXONET_OPEN(descriptor, text, format, -1, -1, -1, 0, 0, 0);
}

extern "C" int RAXONET_READ(int channel, char* frame, int size) {
  // The range check comes first because the number is used to look up the channel.
  if (channel < 0 || channel >= kSlots)
    return Refuse(-1, kEINVAL, "RAXONET_READ: %d: Invalid descriptor: %s\n");
  if (frame == nullptr)
    return Refuse(-1, kEINVAL, "RAXONET_READ: %d: TTSNETDB or frame_buffer is NULL: %s\n");
  // A negative size would turn the frame into a file name for the exchange: refuse it.
  if (size < 0) return Refuse(-1, kEINVAL, "RAXONET_READ: %d: Invalid frame size: %s\n");
  ChannelView ch = ViewChannel(channel);
  // A channel can outlive its descriptor, so being marked used is not enough: the descriptor must
  // still be in use too.
  if (!ch.used || ch.db == nullptr || !DescriptorInUse(ch.db->nIndex))
    return Refuse(-1, kNotInitialized,
                  "RAXONET_READ: %d: RAXONET_INIT function not initialized: %s\n");
  if (ch.state == -1) return Refuse(-1, kChannelClosed, "RAXONET_READ: %d: %s\n");
  // Asking for nothing sends nothing and leaves errno and the state as they were.
  if (size == 0) return 0;
  // State 2 means the end was already reached, so further reads answer 0 without traffic.
  if (ch.state == 2) {
    errno = 0;
    return 0;
  }

  char line[32];
  std::snprintf(line, sizeof line, "READ %d\r\n", size);
  char* data = nullptr;
  int n = RAXOSOCK_COMMAND(channel, ch.sock, line, nullptr, ch.db->nReadTimeout, nullptr, frame,
                           size, &data);
  // The shift separates a failed exchange from a refused call: -1 from the exchange becomes -101,
  // while refusals return plain -1.
  if (n < 0) return n - 100;  // the connection stays open; the caller closes the channel
  if (data != nullptr && data != frame) {
    // The server sent more than the frame holds: that audio is lost.
    std::free(data);
    plprintf(kLogError, -1,
             "RAXONET_READ: %d: framebuffer changed(request size=%d, return size=%d): %s\n",
             ErrNum(kEIO), size, n, ErrText(kEIO));
    errno = kEIO;
    return -1;
  }
  // An empty reply marks the end of the audio. The first reply with data moves the state from 0 to
  // 1, and later ones leave it there.
  if (n == 0)
    SetChannelState(channel, 2);
  else if (ch.state == 0)
    SetChannelState(channel, 1);
  errno = 0;
  return n;
}

extern "C" int RAXONET_CLOSE(int channel, float* elapsed) {
  if (channel < 0 || channel >= kSlots)
    return Refuse(-1, kEINVAL, "RAXONET_CLOSE: %d: Invalid descriptor: %s\n");
  // A free slot still holds the socket number it last had, which may now belong to anyone:
  // never send CLOSE on it.
  ChannelView ch = ViewChannel(channel);
  // Unlike RAXONET_READ, this does not ask whether the descriptor is still in use, so a channel
  // left over after RAXONET_EXIT can be closed.
  if (!ch.used || ch.db == nullptr)
    return Refuse(-1, kNotInitialized,
                  "RAXONET_CLOSE: %d: RAXONET_INIT function not initialized: %s\n");

  char reply[kLineSize] = "";
  char scratch[kLineSize];
  char* data = nullptr;
  int n = SendSocketCommand(channel, ch.sock, "CLOSE\r\n", nullptr, ch.db->nReadTimeout, reply,
                            scratch, kLineSize, &data);
  if (n < 0) {
    // Releasing the slot could change errno, so the exchange's code is kept and put back. The slot
    // is freed even though the call fails.
    int code = errno;
    ReleaseChannelSlot(channel);
    errno = code;
    return -1;
  }
  if (data != scratch) std::free(data);
  CloseSocketMultiOS(ch.sock);
  ReleaseChannelSlot(channel);
  // The time is taken from the server's reply to CLOSE; elapsed may be null, as RAXONET_CLOSE_S
  // passes it.
  GetElapsedTime(reply, elapsed);
  errno = 0;
  return 0;
}

extern "C" int RAXONET_CLOSE_S(int channel) { return RAXONET_CLOSE(channel, nullptr); }
