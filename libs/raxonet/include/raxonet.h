/*
 * raxonet: client of a text-to-speech (TTS) server over TCP.
 *
 * Every server operation runs on a TCP connection of its own: text request lines ended by CR LF,
 * text reply lines ("+OK n ...", "-ERR c"), and binary data announced by the reply lines.
 *
 * Conventions of the whole interface:
 *   - functions return a non-negative value on success and -1 on failure (RAXONET_READ also
 *     returns -101 when its READ exchange fails);
 *   - on failure errno holds a code that RAXONET_ERROR() turns into the library's error number
 *     and RAXONET_STRERR() into a text; a server's "-ERR c" reply leaves -c in errno;
 *   - a function that succeeds sets errno to 0;
 *   - strings are NUL-terminated byte strings; the library never looks at their encoding;
 *   - buffers the library hands out are released with RAXONET_FREE.
 *
 * The library may be used from several threads at once. One streaming channel must be used by
 * one thread at a time, and a descriptor must not be released while another thread uses it.
 *
 * Plain C: this header compiles as C and as C++.
 */
#ifndef RAXONET_H
#define RAXONET_H

#ifdef __cplusplus
extern "C" {
#endif

/* Only what this header declares is exported from the shared library. */
#pragma GCC visibility push(default)

#if defined(__GNUC__) || defined(__clang__)
#define RAXONET_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define RAXONET_PRINTF(f, a)
#endif

/* Audio format code of 8 kHz 16-bit linear PCM. */
#define RAXONET_FMT8K_16BIT_PCM 273
#define RAXONET_CONTENT_PLAIN 0
#define RAXONET_CHARSET_UTF8 1

/* Sizes of the two tables: descriptors are 0..1023, channels are 0..1023. */
#define RAXONET_MAX_DESCRIPTORS 1024
#define RAXONET_MAX_CHANNELS 1024

/* RAXONET_GETOPT option 1 copies at most this many bytes (NUL included) into the caller's
 * buffer; the buffer must hold at least that many. */
#define RAXONET_VERSION_SIZE 128

/* Log levels the library writes at: errors and traces (request and reply lines). */
#define RAXONET_LOG_ERROR 128
#define RAXONET_LOG_TRACE 129

/* Commands of RAXONET_CONTROL. */
#define RAXONET_CONTROL_START 1
#define RAXONET_CONTROL_STOP 2
#define RAXONET_CONTROL_RESTART 3
#define RAXONET_CONTROL_EXIT 4
#define RAXONET_CONTROL_STAT 5
#define RAXONET_CONTROL_USAGE 6
#define RAXONET_CONTROL_CHANNEL 7

/* One server and voice, made by RAXONET_INIT. */
typedef struct TTSNETDB {
  int bUsed;        /* 1 while the slot is allocated */
  int nIndex;       /* the slot's own number: the descriptor */
  char* pHost;      /* server host: dotted IPv4 address or host name */
  char* pPort;      /* server port as decimal text */
  int nConnTimeout; /* connect time-out, seconds (60 when a negative value was given) */
  int nReadTimeout; /* reply time-out, seconds (180 when a negative value was given) */
  int nLanguage;
  int nSpeaker;   /* negative: a control descriptor */
  char* pVersion; /* the server's version token, or "CONTROL" */
  int nMaxOpen;
  int nPitch;
  int nSpeed;
  int nVolume;
  int nSampleRate;
  int nOption7; /* options 7..10: -1 when the server did not send them */
  int nOption8;
  int nOption9;
  int nOption10;
} TTSNETDB;

/* One streaming synthesis, made by RAXONET_OPEN. */
typedef struct TTSNETCS {
  int bUsed;
  TTSNETDB* pDB;
  int nSock;
  int nIndex;
  int nState; /* 0 opened, 1 audio being read, 2 end of audio seen, -1 closed */
} TTSNETCS;

/* ---- log and errors ------------------------------------------------------------------------ */

/* Switches the log on with `level` (129: everything, 128: errors only), writing to `path` (NULL:
 * standard output); a file larger than maxSize bytes (0: no limit) is rotated, keeping maxRotate
 * old files (path.1 .. path.N). While the log is on, a call with a level >= 0 changes nothing;
 * a negative level switches it off. */
void RAXONET_OPENLOG(int level, const char* path, int maxSize, int maxRotate);
void RAXONET_CLOSELOG(void);
void plprintf(int level, int id, const char* format, ...) RAXONET_PRINTF(3, 4);

/* The library's error number of an errno code (negative codes are server errors: their absolute
 * value); 0 when the code is unknown. */
int RAXONET_ERRNO(int code);
/* RAXONET_ERRNO(errno). */
int RAXONET_ERROR(void);
/* Static text of an error number; "Unknown error" when there is none. */
const char* RAXONET_STRERR(int number);

/* Releases a buffer the library returned (speech of the buffer requests). */
void RAXONET_FREE(void* buffer);

/* ---- primitives shared with callers -------------------------------------------------------- */

/* Reads the third space-separated field of a reply line (the server's processing time) into
 * *elapsed when elapsed is given; `replyLine` is cut into tokens. Always returns 0. */
int GetElapsedTime(char* replyLine, float* elapsed);
int CloseSocketMultiOS(int socket);

/* Parameter checks: 0 when acceptable, else -1 with errno set (22, or 30017 for a descriptor
 * that is not in use). CheckLanguageSpeakerParameter translates the Windows language identifiers
 * 1042, 1033/2057/3081, 2052 and 1041 into the server's languages 0, 1, 2 and 3. */
int CheckTTSOutputPathParameter(const char* path);
int CheckTTSInputDataParameter(const char* textOrFile);
int CheckHostPortParameter(const char* host, const char* port);
int CheckLanguageSpeakerParameter(int* language, int speaker);
int CheckTTSDescriptorParameter(int descriptor);

/* ---- one exchange on a connection ---------------------------------------------------------- */

/* Sends `request` (up to its NUL), then the bytes of the file `uploadPath` (may be NULL), reads
 * one reply line within `timeout` seconds and the data it announces. replyCopy (may be NULL)
 * must hold 1460 bytes. dataSize < 0: the data goes to the file named by dataTarget; otherwise
 * into dataTarget when it fits, else into an allocated buffer (release with RAXONET_FREE); the
 * buffer used is stored in *dataResult. Returns the announced count, 0, or -1; on -1 the socket
 * has been closed. */
int SendSocketCommand(int id, int socket, const char* request, const char* uploadPath, int timeout,
                      char* replyCopy, char* dataTarget, int dataSize, char** dataResult);
/* Read one side-data reply ("+BOOKMARK_OK n", "+LIPSYNC_OK n", "+HIGHLIGHT_OK n") and its data
 * (size < 0: into the file `target`). 0 on success; on -1 the socket has been closed. */
int WriteBookmark(int id, int socket, int timeout, char* replyCopy, char* target, int size,
                  char** result);
int WriteLipsync(int id, int socket, int timeout, char* replyCopy, char* target, int size,
                 char** result);
int WriteHighlight(int id, int socket, int timeout, char* replyCopy, char* target, int size,
                   char** result);

/* ---- descriptors --------------------------------------------------------------------------- */

/* Asks the server at host:port for its voice values and returns a descriptor 0..1023, or -1
 * (errno 10 when all 1024 are taken). A negative speaker makes a control descriptor without
 * contacting the server. Negative time-outs are stored as 60 and 180 seconds. */
int RAXONET_INIT(int language, int speaker, const char* host, const char* port, int connectTimeout,
                 int readTimeout);
/* Releases a descriptor, closing its channels that are reading audio. */
int RAXONET_EXIT(int descriptor);

/* ---- one-shot synthesis -------------------------------------------------------------------- */
/* Buffer requests return the number of speech bytes and store a buffer (count + one zero byte,
 * released with RAXONET_FREE) in *speech, or NULL when the count is 0. File requests return 0.
 * `S...` requests also have highlight data, `_H` requests require highlightPath; `_T_EX`
 * requests take their own server address instead of a descriptor. An outputPath beginning
 * "ftp://" makes the server deliver the speech to that address (RAXONET_FILE...). */

int RAXONET_SBUFFER_T_EX(int language, int speaker, const char* host, const char* port,
                         int connectTimeout, int readTimeout, const char* text, char** speech,
                         const char* highlightPath, const char* lipsyncPath, int format, int pitch,
                         int speed, int volume, int mode, int extra1, int extra2, int vc,
                         int option7, int option8, int option9, int option10,
                         const char* uploadPath, int extra3, float* elapsed);
int RAXONET_BUFFER_T_EX(int language, int speaker, const char* host, const char* port,
                        int connectTimeout, int readTimeout, const char* text, char** speech,
                        const char* highlightPath, const char* lipsyncPath, int format, int pitch,
                        int speed, int volume, int mode, int extra1, int extra2, int vc,
                        int option7, int option8, int option9, int option10, const char* uploadPath,
                        int extra3, float* elapsed);
int RAXONET_SBUFFER_A_EX(int descriptor, const char* text, char** speech, const char* highlightPath,
                         const char* lipsyncPath, int format, int pitch, int speed, int volume,
                         int mode, int extra1, int extra2, int vc, const char* uploadPath,
                         int extra3, float* elapsed);
int RAXONET_BUFFER_A_EX(int descriptor, const char* text, char** speech, const char* highlightPath,
                        const char* lipsyncPath, int format, int pitch, int speed, int volume,
                        int mode, int extra1, int extra2, int vc, const char* uploadPath,
                        int extra3, float* elapsed);
int RAXONET_SBUFFER_H(int descriptor, const char* text, char** speech, const char* highlightPath,
                      int format, int pitch, int speed, int volume, int mode, int extra1,
                      int extra2, const char* uploadPath, int extra3, float* elapsed);
int RAXONET_BUFFER_H(int descriptor, const char* text, char** speech, const char* highlightPath,
                     int format, int pitch, int speed, int volume, int mode, int extra1, int extra2,
                     const char* uploadPath, int extra3, float* elapsed);
int RAXONET_SBUFFER_A(int descriptor, const char* text, char** speech, int format, int pitch,
                      int speed, int volume, int mode, int extra1, int extra2,
                      const char* uploadPath, int extra3, float* elapsed);
int RAXONET_BUFFER_A(int descriptor, const char* text, char** speech, int format, int pitch,
                     int speed, int volume, int mode, int extra1, int extra2,
                     const char* uploadPath, int extra3, float* elapsed);
int RAXONET_SBUFFER(int descriptor, const char* text, char** speech, int format, int pitch,
                    int speed, int volume, int mode, int extra1, int extra2, float* elapsed);
int RAXONET_BUFFER(int descriptor, const char* text, char** speech, int format, int pitch,
                   int speed, int volume, int mode, int extra1, int extra2, float* elapsed);
int RAXONET_SBUFFER_S(int descriptor, const char* text, char** speech, int format);
int RAXONET_BUFFER_S(int descriptor, const char* text, char** speech, int format);

int RAXONET_SFILE_T_EX(int language, int speaker, const char* host, const char* port,
                       int connectTimeout, int readTimeout, const char* text,
                       const char* outputPath, const char* highlightPath, const char* lipsyncPath,
                       int format, int pitch, int speed, int volume, int mode, int extra1,
                       int extra2, int vc, int option7, int option8, int option9, int option10,
                       const char* uploadPath, int extra3, float* elapsed);
int RAXONET_FILE_T_EX(int language, int speaker, const char* host, const char* port,
                      int connectTimeout, int readTimeout, const char* text, const char* outputPath,
                      const char* highlightPath, const char* lipsyncPath, int format, int pitch,
                      int speed, int volume, int mode, int extra1, int extra2, int vc, int option7,
                      int option8, int option9, int option10, const char* uploadPath, int extra3,
                      float* elapsed);
int RAXONET_SFILE_A_EX(int descriptor, const char* text, const char* outputPath,
                       const char* highlightPath, const char* lipsyncPath, int format, int pitch,
                       int speed, int volume, int mode, int extra1, int extra2, int vc,
                       const char* uploadPath, int extra3, float* elapsed);
/* sidePath receives lip-sync data when mode has 32, else bookmark data when mode has 64. */
int RAXONET_FILE_A_EX(int descriptor, const char* text, const char* outputPath,
                      const char* highlightPath, const char* sidePath, int format, int pitch,
                      int speed, int volume, int mode, int extra1, int extra2, int vc,
                      const char* uploadPath, int extra3, float* elapsed);
int RAXONET_SFILE_H(int descriptor, const char* text, const char* outputPath,
                    const char* highlightPath, int format, int pitch, int speed, int volume,
                    int mode, int extra1, int extra2, const char* uploadPath, int extra3,
                    float* elapsed);
int RAXONET_FILE_H(int descriptor, const char* text, const char* outputPath,
                   const char* highlightPath, int format, int pitch, int speed, int volume,
                   int mode, int extra1, int extra2, const char* uploadPath, int extra3,
                   float* elapsed);
/* mode 16 / 32 write highlight / lip-sync data to outputPath + ".dat" / ".lip". */
int RAXONET_SFILE_A(int descriptor, const char* text, const char* outputPath, int format, int pitch,
                    int speed, int volume, int mode, int extra1, int extra2, const char* uploadPath,
                    int extra3, float* elapsed);
int RAXONET_FILE_A(int descriptor, const char* text, const char* outputPath, int format, int pitch,
                   int speed, int volume, int mode, int extra1, int extra2, const char* uploadPath,
                   int extra3, float* elapsed);
int RAXONET_SFILE(int descriptor, const char* text, const char* outputPath, int format, int pitch,
                  int speed, int volume, int mode, int extra1, int extra2, float* elapsed);
int RAXONET_FILE(int descriptor, const char* text, const char* outputPath, int format, int pitch,
                 int speed, int volume, int mode, int extra1, int extra2, float* elapsed);
int RAXONET_SFILE_S(int descriptor, const char* text, const char* outputPath, int format);
int RAXONET_FILE_S(int descriptor, const char* text, const char* outputPath, int format);

/* The server writes the speech to outputPath on its side. */
int RAXONET_SRFILE_T_EX(int language, int speaker, const char* host, const char* port,
                        int connectTimeout, int readTimeout, const char* text,
                        const char* outputPath, int format, int pitch, int speed, int volume,
                        int mode, int extra1, int extra2, int vc, int option7, int option8,
                        int option9, int option10, const char* uploadPath, int extra3,
                        float* elapsed);
int RAXONET_RFILE_T_EX(int language, int speaker, const char* host, const char* port,
                       int connectTimeout, int readTimeout, const char* text,
                       const char* outputPath, int format, int pitch, int speed, int volume,
                       int mode, int extra1, int extra2, int vc, int option7, int option8,
                       int option9, int option10, const char* uploadPath, int extra3,
                       float* elapsed);
int RAXONET_SRFILE_A_EX(int descriptor, const char* text, const char* outputPath, int format,
                        int pitch, int speed, int volume, int mode, int extra1, int extra2, int vc,
                        const char* uploadPath, int extra3, float* elapsed);
int RAXONET_RFILE_A_EX(int descriptor, const char* text, const char* outputPath, int format,
                       int pitch, int speed, int volume, int mode, int extra1, int extra2, int vc,
                       const char* uploadPath, int extra3, float* elapsed);
int RAXONET_SRFILE_A(int descriptor, const char* text, const char* outputPath, int format,
                     int pitch, int speed, int volume, int mode, int extra1, int extra2,
                     const char* uploadPath, int extra3, float* elapsed);
int RAXONET_RFILE_A(int descriptor, const char* text, const char* outputPath, int format, int pitch,
                    int speed, int volume, int mode, int extra1, int extra2, const char* uploadPath,
                    int extra3, float* elapsed);
int RAXONET_SRFILE(int descriptor, const char* text, const char* outputPath, int format, int pitch,
                   int speed, int volume, int mode, int extra1, int extra2, float* elapsed);
int RAXONET_RFILE(int descriptor, const char* text, const char* outputPath, int format, int pitch,
                  int speed, int volume, int mode, int extra1, int extra2, float* elapsed);
int RAXONET_SRFILE_S(int descriptor, const char* text, const char* outputPath, int format);
int RAXONET_RFILE_S(int descriptor, const char* text, const char* outputPath, int format);

/* ---- streaming synthesis ------------------------------------------------------------------- */

/* Sends the text and returns a channel 0..1023 (errno 10 when all are taken; errno 30018 for a
 * format whose bits 4..7 are 0x20 or 0x30). */
int RAXONET_OPEN(int descriptor, const char* text, int format, int pitch, int speed, int volume,
                 int mode, int extra1, int extra2);
int RAXONET_OPEN_VC(int descriptor, const char* text, int format, int pitch, int speed, int volume,
                    int mode, int extra1, int extra2, int vc);
int RAXONET_OPEN_S(int descriptor, const char* text, int format);
/* Reads up to `size` bytes of audio into frame; 0 at the end of the audio (and on every later
 * call), -1 for a refused call, -101 when the READ exchange fails (the channel stays open). */
int RAXONET_READ(int channel, char* frame, int size);
/* Ends a channel and frees its slot, storing the server's processing time in *elapsed. */
int RAXONET_CLOSE(int channel, float* elapsed);
int RAXONET_CLOSE_S(int channel);

/* Options of a descriptor: 1 version text (at most RAXONET_VERSION_SIZE bytes copied), 2 maxopen,
 * 3 pitch, 4 speed, 5 volume, 6 sample rate, 7..10 options 7..10 (the only ones that can be
 * set). */
int RAXONET_SETOPT(int descriptor, int option, const int* value);
int RAXONET_GETOPT(int descriptor, int option, void* value);

/* ---- server control ------------------------------------------------------------------------ */

/* Sends one RAXONET_CONTROL_... command. STAT returns the server's status, CHANNEL the channel
 * count; USAGE and CHANNEL put their text (NUL-terminated, at most resultSize - 1 bytes) into
 * result. START reaches a server that refuses TCP connections by a UDP datagram. */
int RAXONET_CONTROL(const char* host, const char* port, int connectTimeout, int readTimeout,
                    int command, char* result, int resultSize, int language);

#ifdef __cplusplus
}
#endif
#pragma GCC visibility pop

#endif /* RAXONET_H */
