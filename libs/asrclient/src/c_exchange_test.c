/* The server queries, the common-lexicon requests and the N-best, phonics and mid result fetches
 * from a plain C program:
 *   - against the lvcsr-sim command (its path is the first argument), started as a child process
 *     on a free port it prints: the records decoded, empty lists, truncated and impossible
 *     payloads, every record released twice;
 *   - against a small recording peer in a thread: the bytes of every request, and replies
 *     announcing a body beyond the client's limit.
 * Exits non-zero, naming each failed check, when anything is wrong. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "asrclient.h"

enum { kWaitMs = 5000 }; /* bound on every wait for the simulator or the peer */

/* Touched by the main thread alone; the peer thread records frames but checks nothing, so no lock
   is needed. */
static int failures = 0;
/* Borrowed, not copied. Some callers point it at a buffer local to one loop pass, so it has to be
   set anew before the first check after such a loop. */
static const char* currentCase = "";

#define CHECK(cond)                                                                        \
  do {                                                                                     \
    if (!(cond)) {                                                                         \
      fprintf(stderr, "%s:%d: [%s] failed: %s\n", __FILE__, __LINE__, currentCase, #cond); \
      ++failures;                                                                          \
    }                                                                                      \
  } while (0)

/* Each argument is evaluated once. An expected NULL demands an absent string, and an empty string
   does not count as absent, so the two can be told apart in the decoded records. */
#define CHECK_STR(got, want)                                                                     \
  do {                                                                                           \
    const char* g_ = (got);                                                                      \
    const char* w_ = (want);                                                                     \
    if (w_ == NULL ? g_ != NULL : g_ == NULL || strcmp(g_, w_) != 0) {                           \
      fprintf(stderr, "%s:%d: [%s] failed: %s is \"%s\", expected \"%s\"\n", __FILE__, __LINE__, \
              currentCase, #got, g_ ? g_ : "(absent)", w_ ? w_ : "(absent)");                    \
      ++failures;                                                                                \
    }                                                                                            \
  } while (0)

static void sleepMs(int ms) {
  /* tv_nsec must stay below one billion, hence the split: 1500 ms gives 1 s and 500000000 ns, 10
     ms gives 0 s and 10000000 ns. */
  struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
  nanosleep(&ts, NULL);
}

/* ---- Byte strings ---------------------------------------------------------------------------- */

typedef struct {
  /* The longest request built here is the one that creates a keyword set, 601 bytes with its head. */
  char data[1024];
  size_t len;
} Bytes;

static void putRaw(Bytes* b, const void* p, size_t n) {
  /* A piece is copied whole or not at all, while len grows in both cases. Later pieces therefore
     cannot slip into the gap after an overflow. */
  if (b->len + n <= sizeof b->data) {
    memcpy(b->data + b->len, p, n);
  }
  b->len += n; /* an overflow shows as a length mismatch */
}

static void putText(Bytes* b, const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  /* The return value is the full length even when the text was cut, so callers must keep a
     formatted piece below 256 bytes. */
  int n = vsnprintf(text, sizeof text, format, args);
  va_end(args);
  putRaw(b, text, (size_t)n);
}

static void putLe64(Bytes* b, int64_t v) {
  unsigned char le[8];
  /* Shifting gives the lowest byte first on any host, and the unsigned cast keeps negative values
     well defined. 20240101 is 0x0134D6E5, so the bytes are E5 D6 34 01 and four zeros. */
  for (int i = 0; i < 8; ++i) {
    le[i] = (unsigned char)((uint64_t)v >> (8 * i));
  }
  putRaw(b, le, 8);
}

static void putZeros(Bytes* b, size_t n) {
  /* A single call can supply at most 128 zero bytes, the width of one text field. */
  static const char zeros[128];
  putRaw(b, zeros, n);
}

/* A 128-byte zero-padded text field. */
static void putField(Bytes* b, const char* text) {
  /* The text may have at most 128 bytes; a longer one would wrap the unsigned padding length. A
     text of exactly 128 bytes gets no terminator. */
  putRaw(b, text, strlen(text));
  putZeros(b, 128 - strlen(text));
}

/* Writes the 20-byte head, in which the client's own socket number comes first. On socket 5 the
   word LEXICON_LIST gives "000005 C", a space, 12 right-aligned in ten columns, and a space. The
   expected bytes therefore depend on the open connection. */
static void putHead(Bytes* b, const LVCSR_SOCK_HEAD* h, char type, size_t leng) {
  putText(b, "%06d %c %10d ", (int)h->uSock, type, (int)leng);
}

static void controlFrame(Bytes* b, const LVCSR_SOCK_HEAD* h, const char* word) {
  putHead(b, h, 'C', strlen(word));
  putText(b, "%s", word);
}

/* A data frame: the head, " T <len> " and the keyword with its payload. */
static void dataFrame(Bytes* b, const LVCSR_SOCK_HEAD* h, char subType, const char* keyword,
                      const Bytes* payload) {
  /* The inner length counts keyword and payload; the outer one adds the 14 bytes of the sub-head.
     For "SET_STATS:" with two 8-byte dates, inner is 10 + 16 = 26 and the outer length 40. */
  const size_t inner = strlen(keyword) + payload->len;
  putHead(b, h, 'D', inner + 14);
  putText(b, " %c %10d %s", subType, (int)inner, keyword);
  putRaw(b, payload->data, payload->len);
}

/* The body is 4 bytes: a space, the letter, a space and a zero byte. The letter alone tells the
   queries apart. */
static void queryFrame(Bytes* b, const LVCSR_SOCK_HEAD* h, char subType) {
  putHead(b, h, 'D', 4);
  putText(b, " %c ", subType);
  putZeros(b, 1);
}

/* ---- The exchanges --------------------------------------------------------------------------- */

/* Each runs one exchange into a zero-filled record. With `mustFail` the call has to fail and
 * leave nothing allocated. Either way the record is released twice and must end up cleared. */
typedef void (*RunFn)(LVCSR_SOCK_HEAD* h, int mustFail);
/* The request the exchange sends, byte for byte. */
typedef void (*RequestFn)(Bytes* b, const LVCSR_SOCK_HEAD* h);

/* requestCreateWord spells out the same four texts, so a change here has to be made there too. */
static const LVCSR_DATA_KWD_RESULT kEntries[2] = {{"hana", "ONE"}, {"dul", "TWO"}};

/* The record holds plain numbers, so there is nothing to release; a failed call must leave them at
   zero. The result is judged only with mustFail, because the recording peer's acknowledgement
   carries no record. */
static void runResource(LVCSR_SOCK_HEAD* h, int mustFail) {
  LVCSR_DATA_RESOURCE r;
  memset(&r, 0, sizeof r);
  const LVCSR_RESULT rc = ASR_SVC_RESOURCE(h, &r);
  if (mustFail) {
    CHECK(rc == LVCSR_FAIL);
    CHECK(r.nCPUUsage == 0 && r.dNetworkUsage == 0);
  }
}

static void runChannel(LVCSR_SOCK_HEAD* h, int mustFail) {
  LVCSR_DATA_CHANNEL c;
  memset(&c, 0, sizeof c);
  const LVCSR_RESULT rc = ASR_SVC_CHANNEL(h, &c);
  if (mustFail) {
    CHECK(rc == LVCSR_FAIL);
    CHECK(c.nChannelCnt == 0 && c.pChannelInfo == NULL);
  }
  /* The second pass shows that the first release cleared the pointer; a pointer left behind would
     be freed twice. */
  for (int i = 0; i < 2; ++i) {
    CHECK(ASR_SVC_CHANNEL_FREE(&c) == LVCSR_SUCCESS);
    CHECK(c.pChannelInfo == NULL);
  }
}

static void runModel(LVCSR_SOCK_HEAD* h, int mustFail) {
  LVCSR_DATA_MODEL m;
  memset(&m, 0, sizeof m);
  const LVCSR_RESULT rc = ASR_SVC_MODEL(h, &m);
  if (mustFail) {
    CHECK(rc == LVCSR_FAIL);
    CHECK(m.pModelInfo == NULL);
  }
  for (int i = 0; i < 2; ++i) {
    CHECK(ASR_SVC_MODEL_FREE(&m) == LVCSR_SUCCESS);
    CHECK(m.nModelCnt == 0 && m.pModelInfo == NULL);
  }
}

/* The record type is the one runModel uses, but the request and the release function differ, so
   both pairs are exercised. */
static void runLexiconList(LVCSR_SOCK_HEAD* h, int mustFail) {
  LVCSR_DATA_MODEL m;
  memset(&m, 0, sizeof m);
  const LVCSR_RESULT rc = ASR_SVC_RECG_LIST_VIEW(h, &m);
  if (mustFail) {
    CHECK(rc == LVCSR_FAIL);
    CHECK(m.pModelInfo == NULL);
  }
  for (int i = 0; i < 2; ++i) {
    CHECK(ASR_SVC_RECG_LIST_VIEW_FREE(&m) == LVCSR_SUCCESS);
    CHECK(m.nModelCnt == 0 && m.pModelInfo == NULL);
  }
}

static void runTimeout(LVCSR_SOCK_HEAD* h, int mustFail) {
  LVCSR_DATA_SERVERTIMEOUT t;
  memset(&t, 0, sizeof t);
  const LVCSR_RESULT rc = ASR_SVC_TIMEOUT(h, &t);
  if (mustFail) {
    CHECK(rc == LVCSR_FAIL);
    CHECK(t.nASRTimeOut == 0 && t.nMGRTimeOut == 0);
  }
}

static void runStat(LVCSR_SOCK_HEAD* h, int mustFail) {
  LVCSR_DATA_DATETERM term = {20240101, 20240131};
  LVCSR_DATA_STATDATE s;
  memset(&s, 0, sizeof s);
  const LVCSR_RESULT rc = ASR_SVC_STAT(h, &term, &s);
  if (mustFail) {
    CHECK(rc == LVCSR_FAIL);
    CHECK(s.pStatDateInfo == NULL);
  }
  for (int i = 0; i < 2; ++i) {
    /* The release call takes the date range as well and sets it to zero, so a caller must fill it
       again before the next query. */
    CHECK(ASR_SVC_STAT_FREE(&term, &s) == LVCSR_SUCCESS);
    CHECK(s.pStatDateInfo == NULL && term.nStartDate == 0 && term.nEndDate == 0);
  }
}

static void runCreateWord(LVCSR_SOCK_HEAD* h, int mustFail) {
  /* The declared name length of 4 is larger than the 2-byte text, which makes the client pad the
     name. The record is input only, so nothing has to be released afterwards. */
  LVCSR_DATA_WORD add = {7, 4, "ab", 2, kEntries};
  const LVCSR_RESULT rc = ASR_SVC_CREATE_WORD(h, &add);
  if (mustFail) {
    CHECK(rc == LVCSR_FAIL);
  }
}

static void runDeleteWord(LVCSR_SOCK_HEAD* h, int mustFail) {
  LVCSR_DATA_WORD_KWD del = {3, 6, "cities"};
  const LVCSR_RESULT rc = ASR_SVC_DELETE_WORD(h, &del);
  if (mustFail) {
    CHECK(rc == LVCSR_FAIL);
  }
}

static void runNbest(LVCSR_SOCK_HEAD* h, int mustFail) {
  LVCSR_RECOG_NBEST_RESULT r;
  memset(&r, 0, sizeof r);
  const LVCSR_RESULT rc = ASR_SVC_RECG_NBEST_PROC(h, &r);
  if (mustFail) {
    CHECK(rc == LVCSR_FAIL);
    /* The end-point record is an allocation apart from the list of alternatives, so both pointers
       are checked. */
    CHECK(r.pDataNbestResult == NULL && r.pResultEPD == NULL);
  }
  for (int i = 0; i < 2; ++i) {
    CHECK(ASR_SVC_RECG_NBEST_PROC_FREE(&r) == LVCSR_SUCCESS);
    CHECK(r.pDataNbestResult == NULL && r.pResultEPD == NULL);
  }
}

/* Both phonics fetches fill the same record type and share one release function, so the fetch is
   passed in and the checks exist once. runMidWith does the same for the mid results. */
static void runPhonicsWith(LVCSR_RESULT (*fetch)(LVCSR_SOCK_HEAD*, LVCSR_RECOG_PHONICS_RESULT*),
                           LVCSR_SOCK_HEAD* h, int mustFail) {
  LVCSR_RECOG_PHONICS_RESULT r;
  memset(&r, 0, sizeof r);
  const LVCSR_RESULT rc = fetch(h, &r);
  if (mustFail) {
    CHECK(rc == LVCSR_FAIL);
    CHECK(r.pResult == NULL && r.pJson == NULL && r.pDataResult == NULL);
  }
  for (int i = 0; i < 2; ++i) {
    CHECK(ASR_SVC_RECG_PHONICS_PROC_FREE(&r) == LVCSR_SUCCESS);
    CHECK(r.pResult == NULL && r.pJson == NULL && r.pDataResult == NULL && r.pResultEPD == NULL);
  }
}

static void runPhonics(LVCSR_SOCK_HEAD* h, int mustFail) {
  runPhonicsWith(ASR_SVC_RECG_PHONICS_PROC, h, mustFail);
}

static void runDetPhonics(LVCSR_SOCK_HEAD* h, int mustFail) {
  runPhonicsWith(ASR_SVC_RECG_DET_PHONICS_PROC, h, mustFail);
}

static void runMidWith(LVCSR_RESULT (*fetch)(LVCSR_SOCK_HEAD*, LVCSR_RECOG_MID_RESULT*),
                       LVCSR_SOCK_HEAD* h, int mustFail) {
  LVCSR_RECOG_MID_RESULT r;
  memset(&r, 0, sizeof r);
  const LVCSR_RESULT rc = fetch(h, &r);
  if (mustFail) {
    CHECK(rc == LVCSR_FAIL);
    CHECK(r.pResult == NULL && r.pDataResult == NULL);
  }
  for (int i = 0; i < 2; ++i) {
    CHECK(ASR_SVC_RECG_MID_PROC_FREE(&r) == LVCSR_SUCCESS);
    /* The count must go back to zero along with the pointer, or a later loop over the entries
       would follow NULL. */
    CHECK(r.pResult == NULL && r.pDataResult == NULL && r.nCount == 0);
  }
}

static void runMid(LVCSR_SOCK_HEAD* h, int mustFail) {
  runMidWith(ASR_SVC_RECG_MID_PROC, h, mustFail);
}

static void runMidPhonics(LVCSR_SOCK_HEAD* h, int mustFail) {
  runMidWith(ASR_SVC_RECG_MID_PHONICS_PROC, h, mustFail);
}

static void runSetPhonics(LVCSR_SOCK_HEAD* h, int mustFail) {
  /* Heap memory, because the release call below takes the text over. The 5 bytes are four
     characters and the terminator. */
  char* text = malloc(5);
  memcpy(text, "ga n", 5);
  LVCSR_DATA_PHONICS phonics = {6, text}; /* padded with zero bytes to 6 */
  LVCSR_RECOG_MID_RESULT r;
  memset(&r, 0, sizeof r);
  const LVCSR_RESULT rc = ASR_SVC_RECG_SET_PHONICS_PROC(h, &phonics, &r);
  if (mustFail) {
    CHECK(rc == LVCSR_FAIL);
    CHECK(r.pResult == NULL && r.pDataResult == NULL);
  }
  /* The same call releases the input text and the result. On the second pass both are already
     cleared, and it must still report success. */
  for (int i = 0; i < 2; ++i) {
    CHECK(ASR_SVC_RECG_SET_PHONICS_PROC_FREE(&phonics, &r) == LVCSR_SUCCESS);
    CHECK(phonics.pPhonicsStr == NULL && phonics.nPhonicsLen == 0);
    CHECK(r.pResult == NULL && r.pDataResult == NULL);
  }
}

static void requestResource(Bytes* b, const LVCSR_SOCK_HEAD* h) { queryFrame(b, h, 'R'); }
static void requestChannel(Bytes* b, const LVCSR_SOCK_HEAD* h) { queryFrame(b, h, 'Q'); }
static void requestModel(Bytes* b, const LVCSR_SOCK_HEAD* h) { queryFrame(b, h, 'M'); }
static void requestTimeout(Bytes* b, const LVCSR_SOCK_HEAD* h) { queryFrame(b, h, 'T'); }

static void requestLexiconList(Bytes* b, const LVCSR_SOCK_HEAD* h) {
  controlFrame(b, h, "LEXICON_LIST");
}

static void requestStat(Bytes* b, const LVCSR_SOCK_HEAD* h) {
  /* Start date, then end date, with the values that runStat passes; the two functions have to
     agree. */
  Bytes p = {{0}, 0};
  putLe64(&p, 20240101);
  putLe64(&p, 20240131);
  dataFrame(b, h, 'S', "SET_STATS:", &p);
}

static void requestCreateWord(Bytes* b, const LVCSR_SOCK_HEAD* h) {
  /* Model number, name length, name, entry count, then each entry as two 128-byte fields. That is
     8 + 8 + 4 + 8 + 512 = 540 bytes of payload. */
  Bytes p = {{0}, 0};
  putLe64(&p, 7);
  putLe64(&p, 4);
  putRaw(&p, "ab\0\0", 4); /* the 2-byte name padded to its declared 4 */
  putLe64(&p, 2);
  putField(&p, "hana");
  putField(&p, "ONE");
  putField(&p, "dul");
  putField(&p, "TWO");
  dataFrame(b, h, 'A', "CREATE_COMMON_LEXICON_DATA:", &p);
}

static void requestDeleteWord(Bytes* b, const LVCSR_SOCK_HEAD* h) {
  /* The name has exactly its declared 6 bytes here, so no padding appears and the payload is 22
     bytes. */
  Bytes p = {{0}, 0};
  putLe64(&p, 3);
  putLe64(&p, 6);
  putRaw(&p, "cities", 6);
  dataFrame(b, h, 'D', "DELETE_COMMON_LEXICON_DATA:", &p);
}

static void requestNbest(Bytes* b, const LVCSR_SOCK_HEAD* h) { controlFrame(b, h, "NBEST_RESULT"); }
static void requestPhonics(Bytes* b, const LVCSR_SOCK_HEAD* h) {
  controlFrame(b, h, "PHONICS_RESULT");
}
static void requestDetPhonics(Bytes* b, const LVCSR_SOCK_HEAD* h) {
  controlFrame(b, h, "DET_PHONICS_RESULT");
}
static void requestMid(Bytes* b, const LVCSR_SOCK_HEAD* h) { controlFrame(b, h, "MID_RESULT"); }
static void requestMidPhonics(Bytes* b, const LVCSR_SOCK_HEAD* h) {
  controlFrame(b, h, "MID_PHONICS_RESULT");
}

static void requestSetPhonics(Bytes* b, const LVCSR_SOCK_HEAD* h) {
  /* The declared length, the text padded to 6 bytes, and 8 closing zero bytes make 22 bytes of
     payload. */
  Bytes p = {{0}, 0};
  putLe64(&p, 6);
  putRaw(&p, "ga n\0\0", 6);
  putZeros(&p, 8);
  dataFrame(b, h, 'O', "SET_PHONICS:", &p);
}

/* One row serves three tests: the fault runs use key, onChannel and run, the byte comparison uses
   run and request, and the oversized replies use run alone. */
typedef struct {
  const char* key; /* the simulator's name of the request, for --fault */
  int onChannel;   /* a recognition channel must be open */
  RunFn run;
  RequestFn request;
} Exchange;

/* The byte comparison matches the recorded frame i with row i, so every run function must send
   exactly one request. A new exchange needs a row here, and the arrays sized by the count grow
   with it. */
static const Exchange kExchanges[] = {
    {"RESOURCE", 0, runResource, requestResource},
    {"CHANNEL", 0, runChannel, requestChannel},
    {"MODEL", 0, runModel, requestModel},
    {"LEXICON_LIST", 0, runLexiconList, requestLexiconList},
    {"TIMEOUT", 0, runTimeout, requestTimeout},
    {"SET_STATS", 0, runStat, requestStat},
    {"CREATE_COMMON_LEXICON_DATA", 0, runCreateWord, requestCreateWord},
    {"DELETE_COMMON_LEXICON_DATA", 0, runDeleteWord, requestDeleteWord},
    {"NBEST_RESULT", 1, runNbest, requestNbest},
    {"PHONICS_RESULT", 1, runPhonics, requestPhonics},
    {"DET_PHONICS_RESULT", 1, runDetPhonics, requestDetPhonics},
    {"MID_RESULT", 1, runMid, requestMid},
    {"MID_PHONICS_RESULT", 1, runMidPhonics, requestMidPhonics},
    {"SET_PHONICS", 1, runSetPhonics, requestSetPhonics},
};
/* An enumeration constant can size the arrays in structs and static storage; a const int is not a
   constant expression in C. */
enum { kExchangeCount = sizeof kExchanges / sizeof kExchanges[0] };

/* ---- The simulator as a child process -------------------------------------------------------- */

typedef struct {
  /* Zero means that no child is left to signal or wait for. */
  pid_t pid;
  int port;
  FILE* output; /* its standard output and error, shown when something goes wrong */
} Sim;

static void showOutput(FILE* output) {
  char line[512];
  /* The child writes through the same file offset, so it stands at the end of the output and has
     to be moved back before reading. */
  rewind(output);
  while (fgets(line, sizeof line, output) != NULL) {
    fprintf(stderr, "    | %s", line);
  }
}

/* Starts `binary` with `args` (ending in NULL) on a free port and waits, bounded, for the line
 * that names the port. 0 when the simulator did not come up. */
static int simStart(Sim* sim, const char* binary, const char* const* args) {
  /* Five fixed arguments come first, and the loop below stops at 63 so that the closing NULL has a
     slot. The longest list passed in has 30 entries, which makes 35 in all. */
  const char* argv[64];
  int n = 0;
  argv[n++] = binary;
  argv[n++] = "--port";
  argv[n++] = "0";
  argv[n++] = "--idle-timeout";
  argv[n++] = "30";
  for (int i = 0; args[i] != NULL && n < 63; ++i) {
    argv[n++] = args[i];
  }
  argv[n] = NULL;

  memset(sim, 0, sizeof *sim);
  sim->output = tmpfile();
  if (sim->output == NULL) {
    perror("tmpfile");
    return 0;
  }
  /* Taken before the fork so that the child has a value to compare its parent with. */
  const pid_t parent = getpid();
  sim->pid = fork();
  if (sim->pid < 0) {
    perror("fork");
    return 0;
  }
  if (sim->pid == 0) {
    /* The simulator must not outlive a test that crashes. */
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    /* The death signal covers only a parent that dies after prctl. If it died before that, the
       child already has another parent and has to leave by itself. */
    if (getppid() != parent) {
      _exit(127);
    }
    /* Both streams go to one file, so the port line and any error message are found in the same
       place. */
    dup2(fileno(sim->output), STDOUT_FILENO);
    dup2(fileno(sim->output), STDERR_FILENO);
    execv(binary, (char* const*)argv);
    fprintf(stderr, "cannot run %s: %s\n", binary, strerror(errno));
    /* _exit skips the exit handlers and buffered output inherited from the parent, which would
       otherwise run or be written twice. */
    _exit(127);
  }
  const char* marker = "listening on 127.0.0.1:";
  for (int waited = 0; waited < kWaitMs; waited += 10) {
    char text[4096];
    /* pread leaves the offset shared with the child untouched, so the child's next write still
       lands at the end. The text is read from the start in each round, since the line may arrive
       in pieces. */
    const ssize_t got = pread(fileno(sim->output), text, sizeof text - 1, 0);
    if (got > 0) {
      text[got] = '\0';
      const char* at = strstr(text, marker);
      /* The newline proves that the number is complete; without it a port 54321 could be read as
         54. */
      if (at != NULL && strchr(at, '\n') != NULL) {
        sim->port = atoi(at + strlen(marker));
        return sim->port > 0;
      }
    }
    int status = 0;
    /* A child that has already ended is reported at once instead of after the full wait. Its pid
       is then cleared, because a collected pid may be given to another process and simStop must
       not signal it. */
    if (waitpid(sim->pid, &status, WNOHANG) == sim->pid) {
      sim->pid = 0;
      fprintf(stderr, "lvcsr-sim ended before listening:\n");
      showOutput(sim->output);
      return 0;
    }
    sleepMs(10);
  }
  /* The child may still be running here and pid stays set, so the caller has to call simStop after
     a failed start too. */
  fprintf(stderr, "lvcsr-sim did not report its port within %d ms:\n", kWaitMs);
  showOutput(sim->output);
  return 0;
}

/* Stops the simulator with SIGTERM (SIGKILL when it does not end in time); it must exit with 0. */
static void simStop(Sim* sim) {
  /* The test also shields kill from 0 and -1, the value after a failed fork: those would signal
     the process group or every process the user may reach. */
  if (sim->pid > 0) {
    kill(sim->pid, SIGTERM);
    int status = 0;
    int ended = 0;
    for (int waited = 0; waited < kWaitMs && !ended; waited += 10) {
      /* waitpid reports the end of a child once and stores its status then, so the loop must not
         ask again after ended is set. */
      ended = waitpid(sim->pid, &status, WNOHANG) == sim->pid;
      if (!ended) {
        sleepMs(10);
      }
    }
    if (!ended) {
      /* SIGKILL cannot be caught or ignored, so the blocking wait behind it comes to an end. */
      kill(sim->pid, SIGKILL);
      waitpid(sim->pid, &status, 0);
    }
    /* A child that had to be killed fails this check, as does one that ended by a signal or with
       another exit code. */
    CHECK(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (!(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
      showOutput(sim->output);
    }
  }
  if (sim->output != NULL) {
    fclose(sim->output);
  }
  /* An empty record makes a further simStop do nothing. */
  memset(sim, 0, sizeof *sim);
}

/* Returns 0 after a failed open, which has already been counted as a failed check, so callers only
   have to skip their own steps. */
static int connectTo(int port, LVCSR_SOCK_HEAD* h) {
  memset(h, 0, sizeof *h);
  const LVCSR_RESULT rc = ASR_SVC_OPEN("127.0.0.1", port, 2, 2, h);
  CHECK(rc == LVCSR_SUCCESS);
  return rc == LVCSR_SUCCESS;
}

/* ---- Decoded records from the simulator ------------------------------------------------------ */

/* The simulator's own description of itself, as the command serves it. */
static void queriesDecode(int port) {
  LVCSR_SOCK_HEAD h;
  if (!connectTo(port, &h)) {
    return;
  }
  currentCase = "resource";
  LVCSR_DATA_RESOURCE res;
  memset(&res, 0, sizeof res);
  CHECK(ASR_SVC_RESOURCE(&h, &res) == LVCSR_SUCCESS);
  CHECK(res.dNetworkUsage == 12.5);
  CHECK(res.nCPUUsage == 35 && res.nGPUUsage == 0 && res.nMemUsage == 48 && res.nDiskUsage == 71);

  currentCase = "channel";
  LVCSR_DATA_CHANNEL ch;
  memset(&ch, 0, sizeof ch);
  CHECK(ASR_SVC_CHANNEL(&h, &ch) == LVCSR_SUCCESS);
  CHECK(ch.nUsedCnt == 1);
  CHECK(ch.nChannelCnt == 2 && ch.pChannelInfo != NULL);
  /* CHECK does not stop the test, so the entries are read only when count and pointer hold;
     otherwise a wrong reply would crash the run instead of being reported. */
  if (ch.nChannelCnt == 2 && ch.pChannelInfo != NULL) {
    CHECK(ch.pChannelInfo[0].nChannelID == 0 && ch.pChannelInfo[0].nChannelStat == ASR_STAT_WORK);
    CHECK(ch.pChannelInfo[1].nChannelID == 1 && ch.pChannelInfo[1].nChannelStat == ASR_STAT_IDLE);
  }
  CHECK(ASR_SVC_CHANNEL_FREE(&ch) == LVCSR_SUCCESS);
  CHECK(ASR_SVC_CHANNEL_FREE(&ch) == LVCSR_SUCCESS);
  CHECK(ch.pChannelInfo == NULL);

  currentCase = "time-out";
  LVCSR_DATA_SERVERTIMEOUT t;
  memset(&t, 0, sizeof t);
  CHECK(ASR_SVC_TIMEOUT(&h, &t) == LVCSR_SUCCESS);
  CHECK(t.nASRTimeOut == 30 && t.nMGRTimeOut == 60);

  /* Statistics by date range; the last entry of each answer is checked field by field (its
   * 8-byte and 4-byte values sit unaligned in the reply). */
  static const struct {
    const char* name;
    int64_t from, to, count;
  } ranges[] = {
      {"statistics: both days", 20240101, 20240131, 2},
      {"statistics: one day", 20240102, 20240102, 1},
      {"statistics: no day (empty list)", 20250101, 20251231, 0},
  };
  for (size_t i = 0; i < sizeof ranges / sizeof ranges[0]; ++i) {
    currentCase = ranges[i].name;
    LVCSR_DATA_DATETERM term = {ranges[i].from, ranges[i].to};
    LVCSR_DATA_STATDATE s;
    memset(&s, 0, sizeof s);
    CHECK(ASR_SVC_STAT(&h, &term, &s) == LVCSR_SUCCESS);
    CHECK(s.nStatDateCnt == ranges[i].count);
    if (ranges[i].count == 0) {
      CHECK(s.pStatDateInfo == NULL);
    } else if (s.nStatDateCnt == ranges[i].count && s.pStatDateInfo != NULL) {
      /* Both non-empty ranges end with the entry of 20240102: index 1 of 2 for the month, index 0
         of 1 for the single day. One set of expected values therefore serves both. */
      const LVCSR_STATDATE_LIST* e = &s.pStatDateInfo[s.nStatDateCnt - 1];
      CHECK(e->nStatTime == 20240102);
      CHECK(e->nTotalSuccess == 80 && e->nTotalFail == 1 && e->nMaxClientFail == 0);
      CHECK(e->nEtcFail == 1 && e->nTotalBytes == 1280000);
      /* Exact comparison works because 61, 3.75 and 2.5 have exact binary forms. */
      CHECK(e->fTotalElapsedTime == 61.0f && e->fMaxElapsedTime == 3.75f);
      CHECK(e->nMaxElapsedBytes == 48000 && e->nMaxBytesSize == 72000);
      CHECK(e->fMaxBytesElapsed == 2.5f);
    }
    CHECK(ASR_SVC_STAT_FREE(&term, &s) == LVCSR_SUCCESS);
    CHECK(ASR_SVC_STAT_FREE(&term, &s) == LVCSR_SUCCESS);
    CHECK(s.pStatDateInfo == NULL && term.nStartDate == 0);
  }
  ASR_SVC_CLOS(&h);
}

/* The model list as both queries decode it: one model "general" whose keyword sets are named. */
static void checkModels(LVCSR_SOCK_HEAD* h, const char* const* sets, int setCount) {
  /* Both queries share one signature and have to give the same list. The index q also picks the
     matching release function further down. */
  LVCSR_RESULT(*queries[2])
  (LVCSR_SOCK_HEAD*, LVCSR_DATA_MODEL*) = {ASR_SVC_MODEL, ASR_SVC_RECG_LIST_VIEW};
  for (int q = 0; q < 2; ++q) {
    LVCSR_DATA_MODEL m;
    memset(&m, 0, sizeof m);
    CHECK(queries[q](h, &m) == LVCSR_SUCCESS);
    CHECK(m.nModelCnt == 1 && m.pModelInfo != NULL);
    if (m.nModelCnt == 1 && m.pModelInfo != NULL) {
      const LVCSR_MODEL_LIST* model = &m.pModelInfo[0];
      CHECK(model->nModelID == 0 && model->nModelType == 0);
      CHECK(model->nModelNameLen == 7);
      CHECK_STR(model->pModelName, "general");
      CHECK(model->nSamplingRate == 8000 && model->fAcousticScale == 1.0f);
      CHECK(model->nKwdCnt == setCount);
      CHECK(model->pKwdInfo != NULL); /* present also when empty */
      /* Bounded by the expected and the decoded count, so a wrong count reads past neither array. */
      for (int i = 0; i < setCount && i < model->nKwdCnt && model->pKwdInfo != NULL; ++i) {
        CHECK(model->pKwdInfo[i].nKwdNameLen == (int64_t)strlen(sets[i]));
        CHECK_STR(model->pKwdInfo[i].pKwdName, sets[i]);
      }
    }
    for (int i = 0; i < 2; ++i) {
      CHECK((q == 0 ? ASR_SVC_MODEL_FREE(&m) : ASR_SVC_RECG_LIST_VIEW_FREE(&m)) == LVCSR_SUCCESS);
      CHECK(m.nModelCnt == 0 && m.pModelInfo == NULL);
    }
  }
}

/* Keyword sets added and deleted, one step after the other; the model list after each step. */
static void lexiconSteps(int port) {
  static const LVCSR_DATA_KWD_RESULT cities[2] = {{"서울", "SEOUL"}, {"부산", "BUSAN"}};
  static const char* const kAddress[] = {"address"};
  static const char* const kBoth[] = {"address", "cities"};
  static const char* const kCities[] = {"cities"};
  /* The rows build on each other: each expected list is the state left by all rows before it, so
     they cannot be reordered. The first needs a simulator whose list still holds "address" alone.
     Adding to "cities" again succeeds without a second set of that name, whereas deleting it again
     fails. */
  static const struct {
    const char* name;
    int create; /* 1 create, 0 delete */
    int64_t model;
    const char* set;
    LVCSR_RESULT rc;
    const char* const* after;
    int afterCount;
  } steps[] = {
      {"lexicon: as served", 1, 9, "x", LVCSR_FAIL, kAddress, 1}, /* no model 9 */
      {"lexicon: add cities", 1, 0, "cities", LVCSR_SUCCESS, kBoth, 2},
      {"lexicon: add to cities again", 1, 0, "cities", LVCSR_SUCCESS, kBoth, 2},
      {"lexicon: delete address", 0, 0, "address", LVCSR_SUCCESS, kCities, 1},
      {"lexicon: delete cities (empty list)", 0, 0, "cities", LVCSR_SUCCESS, NULL, 0},
      {"lexicon: delete cities again", 0, 0, "cities", LVCSR_FAIL, NULL, 0},
  };
  LVCSR_SOCK_HEAD h;
  if (!connectTo(port, &h)) {
    return;
  }
  for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
    currentCase = steps[i].name;
    /* Lengths are counted in bytes, without the terminator. */
    const int64_t len = (int64_t)strlen(steps[i].set);
    if (steps[i].create) {
      LVCSR_DATA_WORD add = {steps[i].model, len, steps[i].set, 2, cities};
      CHECK(ASR_SVC_CREATE_WORD(&h, &add) == steps[i].rc);
    } else {
      LVCSR_DATA_WORD_KWD del = {steps[i].model, len, steps[i].set};
      CHECK(ASR_SVC_DELETE_WORD(&h, &del) == steps[i].rc);
    }
    /* Also run after a refused step, which must leave the list as it was. */
    checkModels(&h, steps[i].after, steps[i].afterCount);
  }
  ASR_SVC_CLOS(&h);
}

/* What each fetch decodes on a channel; the simulator plays one row per channel, in order. */
typedef struct {
  const char* name;
  /* An empty text and NULL mean different things in these rows: "" must come back as a present,
     empty string, while NULL must come back as an absent one. */
  const char* text; /* the recognised text */
  int words;
  const char* lastWord;
  const char* json; /* the phonics rendering; NULL: none, so the phonics fetches fail */
  const char* mid;  /* the mid result's text; NULL: empty */
  int midWords;
  const char* midLastWord;
} ChannelCase;

/* In the first row the mid result holds two of the three words, so its count and last word have
   fields of their own. */
static const ChannelCase kChannels[] = {
    {"three words", "주소 변경 요청", 3, "요청", "{\"text\":\"주소 변경 요청\"}", "주소 변경", 2,
     "변경"},
    {"no words (empty lists)", "", 0, NULL, NULL, NULL, 0, NULL},
};
/* One --words per row of kChannels and in the same order; the two lists have to be changed
   together. */
static const char* const kChannelArgs[] = {"--words", "주소 변경 요청", "--words", "", NULL};

static void checkWords(const LVCSR_DATA_RESULT* words, int64_t count, const ChannelCase* c) {
  CHECK(count == c->words);
  /* An empty list must be NULL, unlike a model's keyword list, which is present even when it has
     no entries. */
  if (c->words == 0) {
    CHECK(words == NULL);
  } else if (count == c->words && words != NULL) {
    const LVCSR_DATA_RESULT* last = &words[count - 1];
    CHECK_STR(last->pTokenStr, c->lastWord);
    CHECK(last->nTokenLen == (int64_t)strlen(c->lastWord));
    /* Each word takes 50 units, one after the other: with three words the last runs from 100 to
       150. */
    CHECK(last->nStart == 50 * (count - 1) && last->nEnd == 50 * count);
  }
}

static void checkEpd(const LVCSR_DATA_EPD* epd, const ChannelCase* c) {
  CHECK(epd != NULL);
  if (epd != NULL) {
    /* The end point is the end of the last word, 150 for three words and 0 for none, and the
       record exists in both cases. */
    CHECK(epd->nStart == 0 && epd->nEnd == 50 * c->words);
  }
}

static void fetchesDecode(const ChannelCase* c, LVCSR_SOCK_HEAD* h) {
  /* 0.9 has no exact binary form, but the checks can compare it exactly as long as the decoded
     value is the same nearest double. */
  const double confidence = c->words > 0 ? 0.9 : 0.0;

  LVCSR_RECOG_NBEST_RESULT nbest;
  memset(&nbest, 0, sizeof nbest);
  CHECK(ASR_SVC_RECG_NBEST_PROC(h, &nbest) == LVCSR_SUCCESS);
  CHECK(nbest.nCount == 1 && nbest.pDataNbestResult != NULL); /* the result alone */
  if (nbest.nCount == 1 && nbest.pDataNbestResult != NULL) {
    const LVCSR_DATA_NBEST_RESULT* alt = &nbest.pDataNbestResult[0];
    CHECK_STR(alt->pResult, c->text); /* present also when empty */
    CHECK(alt->nResultLen == (int64_t)strlen(c->text));
    CHECK(alt->dConfidScore == confidence);
    checkWords(alt->pDataResult, alt->nCount, c);
  }
  checkEpd(nbest.pResultEPD, c);
  for (int i = 0; i < 2; ++i) {
    CHECK(ASR_SVC_RECG_NBEST_PROC_FREE(&nbest) == LVCSR_SUCCESS);
    CHECK(nbest.pDataNbestResult == NULL && nbest.pResultEPD == NULL && nbest.nCount == 0);
  }

  LVCSR_RESULT(*phonicsFetches[2])
  (LVCSR_SOCK_HEAD*, LVCSR_RECOG_PHONICS_RESULT*) = {ASR_SVC_RECG_PHONICS_PROC,
                                                     ASR_SVC_RECG_DET_PHONICS_PROC};
  for (int f = 0; f < 2; ++f) {
    LVCSR_RECOG_PHONICS_RESULT ph;
    memset(&ph, 0, sizeof ph);
    CHECK(phonicsFetches[f](h, &ph) == (c->json != NULL ? LVCSR_SUCCESS : LVCSR_FAIL));
    /* Without words this text must be absent, whereas the N-best alternative above carries an
       empty string for the same channel. */
    CHECK_STR(ph.pResult, c->words > 0 ? c->text : NULL);
    CHECK_STR(ph.pJson, c->json);
    CHECK(ph.nJsonLen == (c->json != NULL ? (int64_t)strlen(c->json) : 0));
    CHECK(ph.dConfidScore == confidence);
    checkWords(ph.pDataResult, ph.nDataCnt, c);
    /* In the row without JSON the fetch fails, yet the end-point record is still expected. A
       phonics record therefore has to be released after a failure as well. */
    checkEpd(ph.pResultEPD, c);
    for (int i = 0; i < 2; ++i) {
      CHECK(ASR_SVC_RECG_PHONICS_PROC_FREE(&ph) == LVCSR_SUCCESS);
      CHECK(ph.pResult == NULL && ph.pJson == NULL && ph.pDataResult == NULL);
      CHECK(ph.pResultEPD == NULL);
    }
  }

  /* A copy with the mid result's count and last word lets checkWords serve here too: in the first
     row it expects 2 words, the last one ending at 100. */
  ChannelCase midCase = *c;
  midCase.words = c->midWords;
  midCase.lastWord = c->midLastWord;
  /* Three ways to a mid result: the plain fetch, the phonics fetch, and sending a phonics text.
     The third has its own release function, which takes the text as well. */
  for (int f = 0; f < 3; ++f) {
    LVCSR_RECOG_MID_RESULT mid;
    memset(&mid, 0, sizeof mid);
    /* Stays empty for the first two fetches; only the third fills it, with heap memory that its
       release call takes over. */
    LVCSR_DATA_PHONICS phonics = {0, NULL};
    if (f == 0) {
      CHECK(ASR_SVC_RECG_MID_PROC(h, &mid) == LVCSR_SUCCESS);
    } else if (f == 1) { /* needs a text */
      CHECK(ASR_SVC_RECG_MID_PHONICS_PROC(h, &mid) ==
            (c->mid != NULL ? LVCSR_SUCCESS : LVCSR_FAIL));
    } else {
      phonics.nPhonicsLen = 4;
      phonics.pPhonicsStr = strdup("ga n");
      CHECK(ASR_SVC_RECG_SET_PHONICS_PROC(h, &phonics, &mid) == LVCSR_SUCCESS);
    }
    CHECK_STR(mid.pResult, c->mid);
    CHECK(mid.nResultLen == (c->mid != NULL ? (int64_t)strlen(c->mid) : 0));
    CHECK(mid.bEngineDetectionFlag == 0);
    checkWords(mid.pDataResult, mid.nCount, &midCase);
    for (int i = 0; i < 2; ++i) {
      if (f < 2) {
        CHECK(ASR_SVC_RECG_MID_PROC_FREE(&mid) == LVCSR_SUCCESS);
      } else {
        CHECK(ASR_SVC_RECG_SET_PHONICS_PROC_FREE(&phonics, &mid) == LVCSR_SUCCESS);
        CHECK(phonics.pPhonicsStr == NULL);
      }
      CHECK(mid.pResult == NULL && mid.pDataResult == NULL && mid.nCount == 0);
    }
  }
}

static void fetchesPerChannel(int port) {
  LVCSR_SOCK_HEAD h;
  if (!connectTo(port, &h)) {
    return;
  }
  for (size_t i = 0; i < sizeof kChannels / sizeof kChannels[0]; ++i) {
    currentCase = kChannels[i].name;
    /* Each opening moves the simulator on to its next --words text, so one opening per row keeps
       table and server in step. An extra opening anywhere on this simulator would shift the rows. */
    CHECK(ASR_SVC_RECG_OPEN(&h) == LVCSR_SUCCESS);
    fetchesDecode(&kChannels[i], &h);
    CHECK(ASR_SVC_RECG_CLOS(&h) == LVCSR_SUCCESS);
  }
  ASR_SVC_CLOS(&h);
}

/* ---- Faulty replies from the simulator ------------------------------------------------------- */

/* Every exchange against a simulator that answers each of them with `fault`: the call fails,
 * nothing stays allocated, and the record releases twice. One connection per exchange, since
 * after a failed exchange the connection is out of step. */
static void faultyReplies(const char* binary, const char* fault) {
  /* args keeps pointers into these buffers until the child is started, so every exchange needs a
     buffer of its own. The first reads "RESOURCE=truncated" in the truncated run. */
  static char specs[kExchangeCount][64];
  /* Two arguments per exchange, two for the words and the closing NULL: 31 slots for 14 exchanges. */
  const char* args[2 * kExchangeCount + 3];
  int n = 0;
  for (int i = 0; i < kExchangeCount; ++i) {
    snprintf(specs[i], sizeof specs[i], "%s=%s", kExchanges[i].key, fault);
    args[n++] = "--fault";
    args[n++] = specs[i];
  }
  args[n++] = "--words";
  args[n++] = "가 나 다";
  args[n] = NULL;
  Sim sim;
  currentCase = fault;
  if (!simStart(&sim, binary, args)) {
    ++failures;
    /* A failed start can leave a running child or the open output file behind, and simStop deals
       with either. */
    simStop(&sim);
    return;
  }
  for (int i = 0; i < kExchangeCount; ++i) {
    char name[96];
    snprintf(name, sizeof name, "%s %s", kExchanges[i].key, fault);
    currentCase = name;
    LVCSR_SOCK_HEAD h;
    if (!connectTo(sim.port, &h)) {
      continue;
    }
    /* Exchanges that need no channel skip the opening, since the test stops at its first half. */
    if (!kExchanges[i].onChannel || ASR_SVC_RECG_OPEN(&h) == LVCSR_SUCCESS) {
      kExchanges[i].run(&h, 1);
    } else {
      /* A negated string literal is false, so this check fails by design and its text appears in
         the message. */
      CHECK(!"the channel opens");
    }
    ASR_SVC_CLOS(&h);
  }
  /* The last name buffer has gone out of scope, so the case name must point at valid text before
     simStop checks anything. */
  currentCase = fault;
  simStop(&sim);
}

/* ---- A recording peer ------------------------------------------------------------------------ */

/* Accepts one connection, records every request frame and answers each with `reply` until the
 * client leaves; every wait is bounded. */
typedef struct {
  /* The thread writes frames and frameCount while it runs; the main thread reads them only after
     peerStop has joined it, so no lock is needed. The reply is borrowed and must stay valid until
     then. */
  int listener;
  int port;
  const char* reply;
  size_t replyLen;
  Bytes frames[kExchangeCount];
  int frameCount;
  pthread_t thread;
} Peer;

/* Besides a close or an error, the receive time limit set by peerMain also ends in 0, so a silent
   client cannot hold the thread for good. */
static int readExact(int fd, char* into, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t rc = recv(fd, into + got, n - got, 0);
    if (rc <= 0) {
      return 0;
    }
    got += (size_t)rc;
  }
  return 1;
}

static void* peerMain(void* arg) {
  Peer* peer = arg;
  struct pollfd pfd = {peer->listener, POLLIN, 0};
  /* If the client does not connect in time, the thread ends here and the join in peerStop can
     return. */
  if (poll(&pfd, 1, kWaitMs) != 1) {
    return NULL;
  }
  const int fd = accept(peer->listener, NULL, NULL);
  if (fd < 0) {
    return NULL;
  }
  struct timeval limit = {kWaitMs / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char head[21] = {0};
  /* The count is tested before the read, so a client that sends more than expected cannot run past
     the frames array. */
  while (peer->frameCount < kExchangeCount && readExact(fd, head, 20)) {
    Bytes* frame = &peer->frames[peer->frameCount];
    const long leng = strtol(head + 9, NULL, 10);
    /* Head and body share the frame's buffer, which leaves 1004 bytes for the body. A larger one
       ends the recording. */
    if (leng < 0 || (size_t)leng > sizeof frame->data - 20) {
      break;
    }
    memcpy(frame->data, head, 20);
    if (!readExact(fd, frame->data + 20, (size_t)leng)) {
      break;
    }
    frame->len = 20 + (size_t)leng;
    /* Counted once the frame is complete and before the reply goes out, so a failed send does not
       lose the request. */
    ++peer->frameCount;
    if (send(fd, peer->reply, peer->replyLen, MSG_NOSIGNAL) != (ssize_t)peer->replyLen) {
      break;
    }
  }
  close(fd);
  return NULL;
}

static int peerStart(Peer* peer, const char* reply, size_t replyLen) {
  memset(peer, 0, sizeof *peer);
  peer->reply = reply;
  peer->replyLen = replyLen;
  struct sockaddr_in addr;
  socklen_t len = sizeof addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  peer->listener = socket(AF_INET, SOCK_STREAM, 0);
  /* The steps run in this order and stop at the first failure. The thread comes last, so it finds
     a listening socket, and on failure there is no thread to join, only the listener to close. */
  if (peer->listener < 0 || bind(peer->listener, (struct sockaddr*)&addr, sizeof addr) != 0 ||
      listen(peer->listener, 1) != 0 ||
      getsockname(peer->listener, (struct sockaddr*)&addr, &len) != 0 ||
      pthread_create(&peer->thread, NULL, peerMain, peer) != 0) {
    perror("peer");
    if (peer->listener >= 0) {
      close(peer->listener);
    }
    return 0;
  }
  peer->port = ntohs(addr.sin_port);
  return 1;
}

static void peerStop(Peer* peer) {
  /* The join comes first because the thread may still be using the listener. */
  pthread_join(peer->thread, NULL);
  close(peer->listener);
}

/* Every request byte for byte. The peer acknowledges each without a record; what the calls
 * return then is not the point here, only that each record still releases twice. */
static void requestBytes(void) {
  /* The body is 10 bytes, matching the length in the head. Being a complete frame, it leaves the
     stream in step, so all exchanges can share one connection. */
  static const char ack[] = "000000 D         10  X ASR_ACK";
  Peer peer;
  currentCase = "request bytes";
  if (!peerStart(&peer, ack, sizeof ack - 1)) {
    ++failures;
    return;
  }
  LVCSR_SOCK_HEAD h;
  LVCSR_SOCK_HEAD sent; /* the head as the requests saw it; closing clears its socket */
  memset(&sent, 0, sizeof sent);
  if (connectTo(peer.port, &h)) {
    /* Copied before the close, because the socket number stands in the head of every expected
       request. */
    sent = h;
    for (int i = 0; i < kExchangeCount; ++i) {
      currentCase = kExchanges[i].key;
      kExchanges[i].run(&h, 0);
    }
    /* Closing lets the peer's pending read return, which the join in peerStop depends on. */
    ASR_SVC_CLOS(&h);
  }
  peerStop(&peer);
  currentCase = "request bytes";
  CHECK(peer.frameCount == kExchangeCount);
  /* Runs over the recorded frames only; when some are absent, the count check above has already
     reported it. */
  for (int i = 0; i < peer.frameCount; ++i) {
    currentCase = kExchanges[i].key;
    Bytes want = {{0}, 0};
    kExchanges[i].request(&want, &sent);
    const Bytes* got = &peer.frames[i];
    /* The lengths are compared first, so memcmp runs only over bytes that both buffers hold. */
    if (got->len != want.len || memcmp(got->data, want.data, want.len) != 0) {
      fprintf(stderr, "%s:%d: [%s] failed: request of %zu bytes, expected %zu:\n", __FILE__,
              __LINE__, currentCase, got->len, want.len);
      /* This format stops at the first zero byte, so a difference behind one shows only in the
         printed lengths or not at all. */
      fprintf(stderr, "    sent:     %.*s\n    expected: %.*s\n", (int)got->len, got->data,
              (int)want.len, want.data);
      ++failures;
    }
  }
}

/* Replies announcing a body beyond the client's 16 MiB limit fail every exchange without
 * allocating for them. */
static void oversizedReplies(void) {
  /* 16 MiB is 16777216 bytes, so the first length is the smallest one that must be refused. Only
     the head is sent and no body follows. */
  static const struct {
    const char* name;
    const char* head;
  } heads[] = {
      {"one byte over the limit", "000000 D   16777217 "},
      {"far over the limit", "000000 D   99999999 "},
  };
  for (size_t k = 0; k < sizeof heads / sizeof heads[0]; ++k) {
    for (int i = 0; i < kExchangeCount; ++i) {
      char name[96];
      snprintf(name, sizeof name, "%s: %s", kExchanges[i].key, heads[k].name);
      currentCase = name;
      /* A new peer for each exchange, since one refused reply makes the connection unusable for
         the next. */
      Peer peer;
      if (!peerStart(&peer, heads[k].head, strlen(heads[k].head))) {
        ++failures;
        continue;
      }
      LVCSR_SOCK_HEAD h;
      if (connectTo(peer.port, &h)) {
        /* Channel exchanges run without opening a channel here, because the opening would itself
           receive the oversized reply and fail first. */
        kExchanges[i].run(&h, 1);
        ASR_SVC_CLOS(&h);
      }
      peerStop(&peer);
      /* Exactly one frame shows that the request went out and was not repeated after the refused
         reply. */
      CHECK(peer.frameCount == 1);
    }
  }
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s PATH-TO-lvcsr-sim\n", argv[0]);
    return 2;
  }
  /* Writing to a connection the other side has closed then returns an error instead of ending the
     test. */
  signal(SIGPIPE, SIG_IGN);
  const char* binary = argv[1];

  requestBytes();
  oversizedReplies();

  Sim sim;
  currentCase = "simulator";
  /* One simulator serves all three tests. fetchesPerChannel is the only one that opens channels,
     so its rows meet the --words texts from the first on. */
  if (simStart(&sim, binary, kChannelArgs)) {
    queriesDecode(sim.port);
    fetchesPerChannel(sim.port);
    lexiconSteps(sim.port);
  } else {
    ++failures;
  }
  currentCase = "simulator";
  /* Also called when the start failed, to end a child that did not report its port and to close
     the output file. */
  simStop(&sim);

  /* The fault is fixed on the simulator's command line, so each kind needs a simulator of its own. */
  faultyReplies(binary, "truncated");
  faultyReplies(binary, "malformed");

  if (failures != 0) {
    fprintf(stderr, "asrclient exchanges from C: %d check(s) failed\n", failures);
    return 1;
  }
  printf("asrclient exchanges from C: all checks passed\n");
  return 0;
}
