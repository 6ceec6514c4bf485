// Server descriptors: RAXONET_INIT asks the server for its voice values ("INIT l s") and files
// them in a free slot; RAXONET_EXIT gives the slot back.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "raxonet_internal.h"
#include "reply_format.h"

namespace raxonet {

// Fills and empties the slots of the descriptor table. RAXONET_INIT checks its arguments, gets the
// voice values through AskServer and InitExchange unless the speaker is negative, and takes a slot
// only once the reply has been parsed, so a failed exchange leaves the table untouched. The reply
// lies in the caller's `local` buffer or in heap memory handed back through `allocated`, which
// RAXONET_INIT frees. RAXONET_EXIT closes the descriptor's open channels before it frees the
// strings and releases the slot.
char* InitExchange(int sock, int language, int speaker, int readTimeout, char (&local)[kLineSize],
                   char** allocated) {
  *allocated = nullptr;
  char line[kLineSize];
  std::snprintf(line, sizeof line, "INIT %d %d\r\n", language, speaker);
  char reply[kLineSize];
  char* data = nullptr;
  // One byte of `local` stays free for the terminating NUL.
  int n =
      SendSocketCommand(-1, sock, line, nullptr, readTimeout, reply, local, kLineSize - 1, &data);
  if (n < 0) return nullptr;
  // An empty reply becomes an empty string, since null means a failed exchange; the parser then
  // reports the version as missing.
  if (n == 0 || data == nullptr) {
    local[0] = '\0';
    return local;
  }
  if (data != local) *allocated = data;
  data[n] = '\0';
  return data;
}

namespace {

// Connects and runs the INIT exchange; see InitExchange.
char* AskServer(int language, int speaker, const char* host, const char* port, int connectTimeout,
                int readTimeout, char (&local)[kLineSize], char** allocated) {
  *allocated = nullptr;
  int sock = RAXOSOCK_CONNECT(host, port, connectTimeout);
  if (sock < 0) return nullptr;
  char* data = InitExchange(sock, language, speaker, readTimeout, local, allocated);
  if (data != nullptr) CloseSocketMultiOS(sock);
  return data;
}

}  // namespace
}  // namespace raxonet

using namespace raxonet;

extern "C" int RAXONET_INIT(int language, int speaker, const char* host, const char* port,
                            int connectTimeout, int readTimeout) {
  if (CheckHostPortParameter(host, port) < 0) return -1;
  // The check may rewrite `language`, as 1042 to 0, so the request and the slot both use the
  // changed value.
  if (CheckLanguageSpeakerParameter(&language, speaker) < 0) return -1;

  // RAXONET_CONTROL passes speaker -1 to get a descriptor without any server contact.
  bool control = speaker < 0;
  InitValues values{};
  char local[kLineSize];
  char* allocated = nullptr;
  if (!control) {
    char* data =
        AskServer(language, speaker, host, port, connectTimeout, readTimeout, local, &allocated);
    if (data == nullptr) return -1;
    int missing = ParseInitReply(data, &values);
    if (missing >= 0) {
      std::free(allocated);
      plprintf(kLogError, -1, "RAXONET_INIT: %d: %s value error: %s\n", ErrNum(kEIO),
               kInitFieldNames[missing], ErrText(kEIO));
      // Set after the logging, so that nothing done there can change what the caller sees.
      errno = kEIO;
      return -1;
    }
  }

  int d = TakeDescriptorSlot();
  if (d < 0) {
    std::free(allocated);
    plprintf(kLogError, -1, "RAXONET_INIT: %d: TTSNETDB Full: %s\n", ErrNum(kEFULL),
             ErrText(kEFULL));
    errno = kEFULL;
    return -1;
  }
  // An allocation failure of a copy leaves that field empty.
  TTSNETDB& db = _tnetdb[d];
  db.nLanguage = language;
  db.nSpeaker = speaker;
  db.pHost = xstrdup(host);
  db.pPort = xstrdup(port);
  // Only a negative timeout selects the default; 0 is stored as given.
  db.nConnTimeout = connectTimeout < 0 ? 60 : connectTimeout;
  db.nReadTimeout = readTimeout < 0 ? 180 : readTimeout;
  db.pVersion = xstrdup(control ? "CONTROL" : values.version);
  if (!control) {
    db.nMaxOpen = values.values[0];
    db.nPitch = values.values[1];
    db.nSpeed = values.values[2];
    db.nVolume = values.values[3];
    db.nSampleRate = values.values[4];
    db.nOption7 = values.values[5];
    db.nOption8 = values.values[6];
    db.nOption9 = values.values[7];
    db.nOption10 = values.values[8];
  }
  // Kept until here because the version parsed from this buffer is copied above.
  std::free(allocated);
  errno = 0;
  return db.nIndex;
}

extern "C" int RAXONET_EXIT(int descriptor) {
  if (CheckTTSDescriptorParameter(descriptor) < 0) return -1;
  TTSNETDB* db = &_tnetdb[descriptor];
  for (int ch = 0; ch < kSlots; ++ch) {
    ChannelView view = ViewChannel(ch);
    if (view.used && view.db == db && view.state == 1) RAXONET_CLOSE_S(ch);
  }
  std::free(db->pHost);
  std::free(db->pPort);
  std::free(db->pVersion);
  db->pHost = db->pPort = db->pVersion = nullptr;
  // Released last: from here on another thread may take the slot, and clearing fields later would
  // destroy its values.
  ReleaseDescriptorSlot(descriptor);
  errno = 0;
  return 0;
}
