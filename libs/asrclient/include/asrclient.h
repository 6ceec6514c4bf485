/*
 * asrclient: a synchronous client of an LVCSR recognition server over TCP, optionally TLS.
 *
 * One connection head (LVCSR_SOCK_HEAD, zero-filled by the caller) per server connection. Every
 * call that talks to the server sends one request frame and reads exactly one reply frame before
 * it returns. A head is used by one thread at a time; several heads may be used at once.
 *
 * Order on one head: optionally ASR_SVC_SSL; ASR_SVC_OPEN; optionally ASR_SVC_SET_AUTH and the
 * channel settings; ASR_SVC_RECG_OPEN; settings; ASR_SVC_RECG_DATA per chunk; result fetches;
 * ASR_SVC_RECG_CLOS; ASR_SVC_CLOS.
 *
 * Every function returns LVCSR_SUCCESS (0) or LVCSR_FAIL (-1). After a failed exchange the
 * request/reply alternation on the connection may be out of step: close the connection.
 *
 * Plain C; compiles as C and as C++.
 */
#ifndef ASRCLIENT_H
#define ASRCLIENT_H

#include <stdint.h>

#include "lvcsr_sock_head.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Only what this header declares is exported from the shared library. */
#pragma GCC visibility push(default)

/* ---- Return codes and connection ------------------------------------------------------------ */

typedef enum {
  LVCSR_SUCCESS = 0,
  LVCSR_FAIL = -1,
  LVCSR_TIMEOUT = -2 /* internal to the read wait; public functions report LVCSR_FAIL */
} LVCSR_RESULT;

/* The authentication text sent by ASR_SVC_SET_AUTH; the library never logs it. */
typedef struct {
  int64_t nAuthenticationLen; /* byte count L; a shorter text is padded with zero bytes to L */
  const char* pAuthentication;
} LVCSR_DATA_AUTHENTICATION;

/* Prints the version banner "VIZEVA DLL Ver. 2.3.6.2 <time stamp>" to standard output. */
LVCSR_RESULT ASR_VERSION(void);

/* Prepares pHEAD for TLS: a client context, and when pCRT is given the client certificate pCRT
 * with key pKEY (pass phrase pPASS, may be absent) and the CA file pCA, which also turns the
 * server certificate check on. Must precede every ASR_SVC_OPEN of a TLS connection (ASR_SVC_CLOS
 * releases the context). Always LVCSR_SUCCESS: a bad file shows as a failed ASR_SVC_OPEN. */
LVCSR_RESULT ASR_SVC_SSL(const char* pCRT, const char* pKEY, const char* pCA, const char* pPASS,
                         LVCSR_SOCK_HEAD* pHEAD);

/* Connects to cHOST:nPORT within nConnTIMEOUT seconds (0 or less: 1), runs the TLS handshake and
 * the certificate check when prepared, and stores the time-outs (nReadTIMEOUT: how long each
 * reply is waited for; 0 or less: 1). */
LVCSR_RESULT ASR_SVC_OPEN(const char* cHOST, int64_t nPORT, int64_t nConnTIMEOUT,
                          int64_t nReadTIMEOUT, LVCSR_SOCK_HEAD* pHEAD);

/* Sends the authentication text; LVCSR_SUCCESS when the server acknowledges it. */
LVCSR_RESULT ASR_SVC_SET_AUTH(LVCSR_SOCK_HEAD* pHEAD,
                              const LVCSR_DATA_AUTHENTICATION* pDataAuthentication);

/* Closes the socket (no message to the server) and releases the TLS context and session.
 * Afterwards uSock is -1, so closing twice is harmless. */
LVCSR_RESULT ASR_SVC_CLOS(LVCSR_SOCK_HEAD* pHEAD);

/* ---- Recognition channel -------------------------------------------------------------------- */

/* The server end-point detector's report after a speech chunk. */
typedef enum {
  RECEIV_OK = 0,          /* data taken, no speech yet (also any word not known here) */
  RECEIV_OK_SPEECH = 1,   /* data taken inside speech */
  EPD_FOUND = 2,          /* end of speech found */
  START_TIME_OVER = 3,    /* no speech began within the start time-out */
  DURATION_TIME_OVER = 4, /* speech lasted beyond the duration time-out */
  SECTION_FOUND = 5,
  EPD_ERROR = 9
} LVCSR_EPD_INFO;

LVCSR_RESULT ASR_SVC_RECG_OPEN(LVCSR_SOCK_HEAD* pHEAD);

/* Sends one speech chunk of nLENG bytes (cBUFF may be absent when nLENG is 0); bEND non-zero
 * marks the last chunk. *pEpdInfo gets the server's report (RECEIV_OK after any failure). */
LVCSR_RESULT ASR_SVC_RECG_DATA(LVCSR_SOCK_HEAD* pHEAD, const void* cBUFF, int64_t nLENG,
                               int64_t bEND, LVCSR_EPD_INFO* pEpdInfo);

LVCSR_RESULT ASR_SVC_RECG_CLOS(LVCSR_SOCK_HEAD* pHEAD);

/* ---- Results -------------------------------------------------------------------------------- */

typedef struct {
  int64_t nPhTokenLen;
  char* pPhToken; /* always present */
  int64_t nDuration;
  double dScore;
} LVCSR_DATA_PHONEME;

/* One word or sentence. */
typedef struct {
  int64_t nTokenLen;
  char* pTokenStr; /* always present, possibly empty */
  int64_t nStart;
  int64_t nEnd;
  double dScore;
  int64_t nResultPhCnt;
  LVCSR_DATA_PHONEME* pResultPhoneme;
} LVCSR_DATA_RESULT;

/* Speech start and end found by the end-point detector. */
typedef struct {
  int64_t nStart;
  int64_t nEnd;
} LVCSR_DATA_EPD;

typedef enum {
  TYPE_NONE = 0,
  JIBUN_ADDR = 1, /* lot-number address */
  JIBUN_ADDR_KEY = 2,
  ROAD_ADDR = 3, /* road-name address */
  ROAD_ADDR_KEY = 4
} LVCSR_TYPE_ADDR;

/* The address split into parts; a text is present only when its length is positive. */
typedef struct {
  int64_t nSidoLen;
  char* pSidoStr;
  int64_t nSigunguMainLen;
  char* pSigunguMainStr;
  int64_t nSigunguSubLen;
  char* pSigunguSubStr;
  int64_t nDongLen;
  char* pDongStr;
  int64_t nLiLen;
  char* pLiStr;
  int64_t nJibunLen;
  char* pJibunStr;
  int64_t nRoadNameLen;
  char* pRoadNameStr;
  int64_t nBldgNoLen;
  char* pBldgNoStr;
  int64_t nPoiNameLen;
  char* pPoiNameStr;
} LVCSR_DATA_SEP_ADDR;

/* A recognised postal address; a text is present only when its length is positive. */
typedef struct {
  LVCSR_TYPE_ADDR nCorrectType;
  int64_t nZipcodeLen;
  char* pZipcodeStr;
  int64_t nMainAddressLen;
  char* pMainAddressStr;
  int64_t nAuxAddressLen;
  char* pAuxAddressStr;
  int64_t nAdditionalSpeechLen;
  char* pAdditionalSpeechStr;
  LVCSR_DATA_SEP_ADDR pSepAddr;
} LVCSR_DATA_ADDR;

/* One keyword hit; both texts always present. */
typedef struct {
  int64_t nTokenLen;
  char* pTokenStr;
  int64_t nSymbolLen;
  char* pSymbolStr;
  int64_t nStart;
  int64_t nEnd;
  double dScore;
} LVCSR_DATA_KWD;

typedef struct {
  int64_t nSmiLen;
  char* pSmiStr; /* present only when nSmiLen is positive */
} LVCSR_DATA_SMI;

/* A recognition result. The record is the caller's; everything it points to belongs to the
 * library until ASR_SVC_RECG_PROC_FREE. Every text is zero-terminated after its length. */
typedef struct {
  int64_t nResultLen;
  char* pResult; /* absent when nResultLen is 0 or less */
  double dConfidScore;
  int64_t nCount;
  LVCSR_DATA_RESULT* pDataResult; /* words; absent when nCount is 0 */
  int64_t nSentCount;
  LVCSR_DATA_RESULT* pDataSentResult; /* sentences; absent when nSentCount is 0 */
  LVCSR_DATA_EPD* pResultEPD;         /* always present after a successful fetch */
  int64_t nAddrUsed;
  LVCSR_DATA_ADDR* pResultADDR; /* present only when nAddrUsed is 1 */
  int64_t nKWDCount;
  LVCSR_DATA_KWD* pResultKWD; /* present (possibly empty) after a successful fetch */
  int64_t nSMIUsed;
  LVCSR_DATA_SMI* pResultSMI; /* present only when nSMIUsed is 1 */
} LVCSR_RECOG_RESULT;

/* A mid-utterance (partial) result. */
typedef struct {
  int64_t nResultLen;
  char* pResult;
  int32_t bEngineDetectionFlag;
  int64_t nCount;
  LVCSR_DATA_RESULT* pDataResult;
} LVCSR_RECOG_MID_RESULT;

/* The seven result fetchers. Each clears *pRecgResult (once the head is usable), asks for the
 * result and decodes it. A failed fetch leaves a cleared record; release the record with
 * ASR_SVC_RECG_PROC_FREE before fetching into it again. */
LVCSR_RESULT ASR_SVC_RECG_PROC(LVCSR_SOCK_HEAD* pHEAD, LVCSR_RECOG_RESULT* pRecgResult);
LVCSR_RESULT ASR_SVC_RECG_STR_PROC(LVCSR_SOCK_HEAD* pHEAD, LVCSR_RECOG_RESULT* pRecgResult);
LVCSR_RESULT ASR_SVC_RECG_WORD_PROC(LVCSR_SOCK_HEAD* pHEAD, LVCSR_RECOG_RESULT* pRecgResult);
LVCSR_RESULT ASR_SVC_RECG_SENT_PROC(LVCSR_SOCK_HEAD* pHEAD, LVCSR_RECOG_RESULT* pRecgResult);
LVCSR_RESULT ASR_SVC_RECG_ADDR_PROC(LVCSR_SOCK_HEAD* pHEAD, LVCSR_RECOG_RESULT* pRecgResult);
LVCSR_RESULT ASR_SVC_RECG_KWD_PROC(LVCSR_SOCK_HEAD* pHEAD, LVCSR_RECOG_RESULT* pRecgResult);
LVCSR_RESULT ASR_SVC_RECG_SMI_PROC(LVCSR_SOCK_HEAD* pHEAD, LVCSR_RECOG_RESULT* pRecgResult);

/* Releases what a fetch allocated and clears the record; releasing twice is harmless.
 * LVCSR_FAIL only for an absent record. */
LVCSR_RESULT ASR_SVC_RECG_PROC_FREE(LVCSR_RECOG_RESULT* pRecgResult);

/* free() of a buffer the library allocated (absent: nothing). */
void dataFree(void* cDATA);
/* Frees a plain array of word entries (not its texts) and clears the pointer. */
void dataFreeStruct(LVCSR_DATA_RESULT** cDATA);

/* ---- Channel settings ----------------------------------------------------------------------- */

typedef enum {
  CODEC_RAW_8K = 0,
  CODEC_RAW_16K = 1,
  CODEC_ULAW_8K = 2,
  CODEC_ALAW_8K = 3,
  CODEC_SPEEX_16K = 4
} LVCSR_TYPE_CODEC;

typedef enum { CHAR_SET_EUCKR = 0, CHAR_SET_UTF8 = 1 } LVCSR_SET_CHARSET;

typedef enum {
  EPD_USED_OFF = 0,
  SERVER_EPD_USED_ON = 1,
  ENGINE_EPD_USED_WITH_DETECTOR_MID_RESULT = 2,
  ENGINE_EPD_USED_WITH_CONTINUE_MID_RESULT = 3
} LVCSR_USED_EPD;

typedef enum { SCORE_USED_OFF = 0, SCORE_USED_ON = 1 } LVCSR_USED_SCORE;

/* Model, keyword set, codec, character set, end-point detection and scoring of a channel. */
typedef struct {
  int64_t nModelId;
  int64_t nKwdId; /* keyword set; -1 for none */
  LVCSR_TYPE_CODEC nCodecType;
  LVCSR_SET_CHARSET nCharSet;
  LVCSR_USED_EPD bEpdUsed;
  LVCSR_USED_SCORE bScoreUsed;
} LVCSR_DATA_INFO;

/* The end-point detector's limits for speech to begin and for speech length. */
typedef struct {
  int64_t nStartTimeout;
  int64_t nDurationTimeout;
} LVCSR_DATA_TIMEOUT;

typedef struct {
  float fEpdMargin;
} LVCSR_DATA_MARGIN;

typedef struct {
  int64_t nReadTimeOut;
} LVCSR_DATA_READTIMEOUT;

typedef struct {
  int64_t nTransactionIdLen; /* L; a shorter text is padded with zero bytes to L */
  const char* pTransactionId;
} LVCSR_DATA_TRANSACTION;

typedef struct {
  int64_t nPhonicsLen; /* L; a shorter text is padded with zero bytes to L */
  const char* pPhonicsStr;
} LVCSR_DATA_PHONICS;

/* The interval of the per-interval character counts of ASR_SVC_RECG_ADD_INFO. */
typedef struct {
  int64_t nCharSec;
} LVCSR_DATA_CHAR_TIME;

typedef struct {
  int64_t nWaveFormSize;
} LVCSR_DATA_WAVE_FORM;

typedef struct {
  int64_t nCharacterSecSum;
  double dCharacterPerSec;
} LVCSR_DATA_CHAR_INFO;

/* Speaking-rate information. The record is the caller's (pass it zero-filled); the arrays belong
 * to the library until ASR_SVC_RECG_ADD_INFO_FREE. */
typedef struct {
  int64_t nCharacterSum;
  int64_t nEpsTime;
  int64_t nNoiseTime;
  int64_t nTotalTime;
  double dCharacterTotPerSec;
  int64_t nCount;
  LVCSR_DATA_WAVE_FORM* pDataWaveForm;
  int64_t nCharCount;
  LVCSR_DATA_CHAR_INFO* pDataCharInfo;
} LVCSR_RECOG_ADD_INFO;

/* Settings: sent after ASR_SVC_RECG_OPEN and before the first ASR_SVC_RECG_DATA. Each returns
 * LVCSR_SUCCESS when the server acknowledges it. */
LVCSR_RESULT ASR_SVC_RECG_SET_LIST(LVCSR_SOCK_HEAD* pHEAD, const LVCSR_DATA_INFO* pDataInfo);
LVCSR_RESULT ASR_SVC_RECG_SET_EPD_TIMEOUT(LVCSR_SOCK_HEAD* pHEAD,
                                          const LVCSR_DATA_TIMEOUT* pDataTimeOut);
LVCSR_RESULT ASR_SVC_RECG_SET_EPD_MARGIN(LVCSR_SOCK_HEAD* pHEAD,
                                         const LVCSR_DATA_MARGIN* pDataMargin);
LVCSR_RESULT ASR_SVC_SET_READTIME(LVCSR_SOCK_HEAD* pHEAD,
                                  const LVCSR_DATA_READTIMEOUT* pDataReadtimeout);
LVCSR_RESULT ASR_SVC_SET_TRANS(LVCSR_SOCK_HEAD* pHEAD,
                               const LVCSR_DATA_TRANSACTION* pDataTransaction);
LVCSR_RESULT ASR_SVC_RECG_SET_PHONICS(LVCSR_SOCK_HEAD* pHEAD,
                                      const LVCSR_DATA_PHONICS* pDataPhonics);

/* Asks for speaking-rate information over intervals of pCharTime->nCharSec. */
LVCSR_RESULT ASR_SVC_RECG_ADD_INFO(LVCSR_SOCK_HEAD* pHEAD, const LVCSR_DATA_CHAR_TIME* pCharTime,
                                   LVCSR_RECOG_ADD_INFO* pRecgAddInfo);
/* Releases the arrays and clears the record (and pCharTime's interval when given). */
LVCSR_RESULT ASR_SVC_RECG_ADD_INFO_FREE(LVCSR_DATA_CHAR_TIME* pCharTime,
                                        LVCSR_RECOG_ADD_INFO* pRecgAddInfo);

#ifdef __cplusplus
}
#endif
#pragma GCC visibility pop

#endif /* ASRCLIENT_H */
