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

/* ---- Server queries and the common lexicon --------------------------------------------------- */

/* The out-records of the queries are the caller's: pass them zero-filled (or released by the
 * matching release function). Arrays and texts belong to the library until released; an array
 * whose count arrives as 0 or less keeps the caller's absent pointer. A reply that ends before
 * its declared contents fails the query and leaves the record as it was. */

typedef struct {
  double dNetworkUsage;
  int32_t nCPUUsage;
  int32_t nGPUUsage;
  int32_t nMemUsage;
  int32_t nDiskUsage;
} LVCSR_DATA_RESOURCE;

typedef enum {
  ASR_STAT_IDLE = 0,
  ASR_STAT_WAIT = 1,
  ASR_STAT_WORK = 2,
  ASR_STAT_FAIL = 3
} LVCSR_TYPE_CHANNEL;

typedef struct {
  int64_t nChannelID;
  LVCSR_TYPE_CHANNEL nChannelStat;
} LVCSR_CHANNEL_LIST;

typedef struct {
  int64_t nChannelCnt;
  int64_t nUsedCnt;
  LVCSR_CHANNEL_LIST* pChannelInfo;
} LVCSR_DATA_CHANNEL;

/* A keyword set of a model. */
typedef struct {
  int64_t nKwdID;
  int64_t nKwdNameLen;
  char* pKwdName; /* zero-terminated */
} LVCSR_KWD_LIST;

typedef struct {
  int64_t nModelID;
  int64_t nModelNameLen;
  char* pModelName; /* zero-terminated */
  int64_t nModelType;
  int64_t nSamplingRate;
  float fAcousticScale;
  int64_t nKwdCnt;
  LVCSR_KWD_LIST* pKwdInfo; /* present (possibly empty) for every model */
} LVCSR_MODEL_LIST;

typedef struct {
  int64_t nModelCnt;
  LVCSR_MODEL_LIST* pModelInfo;
} LVCSR_DATA_MODEL;

/* The recognition engine's and the managing process's time-outs. */
typedef struct {
  int64_t nASRTimeOut;
  int64_t nMGRTimeOut;
} LVCSR_DATA_SERVERTIMEOUT;

/* The date range asked for. */
typedef struct {
  int64_t nStartDate;
  int64_t nEndDate;
} LVCSR_DATA_DATETERM;

typedef struct {
  int64_t nStatTime;
  uint32_t nTotalSuccess;
  uint32_t nTotalFail;
  uint32_t nMaxClientFail;
  uint32_t nEtcFail;
  uint64_t nTotalBytes;
  float fTotalElapsedTime;
  float fMaxElapsedTime;
  uint32_t nMaxElapsedBytes;
  uint32_t nMaxBytesSize;
  float fMaxBytesElapsed;
} LVCSR_STATDATE_LIST;

typedef struct {
  int64_t nStatDateCnt;
  LVCSR_STATDATE_LIST* pStatDateInfo;
} LVCSR_DATA_STATDATE;

/* One common-lexicon entry: fixed, zero-padded text fields. */
typedef struct {
  char szToken[128];
  char szSymbol[128];
} LVCSR_DATA_KWD_RESULT;

/* Entries to add to keyword set pKWDName of model nModelId. */
typedef struct {
  int64_t nModelId;
  int64_t nKWDNameLen; /* L; a shorter name is padded with zero bytes to L */
  const char* pKWDName;
  int64_t nKWDResultCnt;
  const LVCSR_DATA_KWD_RESULT* pKWDResult;
} LVCSR_DATA_WORD;

/* The keyword set to delete. */
typedef struct {
  int64_t nModelId;
  int64_t nKWDNameLen; /* L; a shorter name is padded with zero bytes to L */
  const char* pKWDName;
} LVCSR_DATA_WORD_KWD;

LVCSR_RESULT ASR_SVC_RESOURCE(LVCSR_SOCK_HEAD* pHEAD, LVCSR_DATA_RESOURCE* pDataResource);
LVCSR_RESULT ASR_SVC_CHANNEL(LVCSR_SOCK_HEAD* pHEAD, LVCSR_DATA_CHANNEL* pDataChannel);
LVCSR_RESULT ASR_SVC_MODEL(LVCSR_SOCK_HEAD* pHEAD, LVCSR_DATA_MODEL* pDataModel);
LVCSR_RESULT ASR_SVC_TIMEOUT(LVCSR_SOCK_HEAD* pHEAD, LVCSR_DATA_SERVERTIMEOUT* pDataServertimeout);
/* Statistics for the dates pDataTerm->nStartDate .. nEndDate. */
LVCSR_RESULT ASR_SVC_STAT(LVCSR_SOCK_HEAD* pHEAD, const LVCSR_DATA_DATETERM* pDataTerm,
                          LVCSR_DATA_STATDATE* pDataStatDate);
/* Adds entries to / deletes a keyword set of the server's common lexicon. */
LVCSR_RESULT ASR_SVC_CREATE_WORD(LVCSR_SOCK_HEAD* pHEAD, const LVCSR_DATA_WORD* pDataWord);
LVCSR_RESULT ASR_SVC_DELETE_WORD(LVCSR_SOCK_HEAD* pHEAD, const LVCSR_DATA_WORD_KWD* pDataWordKwd);
/* The model and lexicon list, decoded as for ASR_SVC_MODEL. */
LVCSR_RESULT ASR_SVC_RECG_LIST_VIEW(LVCSR_SOCK_HEAD* pHEAD, LVCSR_DATA_MODEL* pDataModel);

/* Release what the queries allocated; each is harmless on a released record. LVCSR_FAIL only
 * for an absent record. */
LVCSR_RESULT ASR_SVC_CHANNEL_FREE(LVCSR_DATA_CHANNEL* pDataChannel);
LVCSR_RESULT ASR_SVC_MODEL_FREE(LVCSR_DATA_MODEL* pDataModel);
LVCSR_RESULT ASR_SVC_RECG_LIST_VIEW_FREE(LVCSR_DATA_MODEL* pDataModel);
/* Also clears the date range in pDataTerm when given. */
LVCSR_RESULT ASR_SVC_STAT_FREE(LVCSR_DATA_DATETERM* pDataTerm, LVCSR_DATA_STATDATE* pDataStatDate);

/* ---- N-best, phonics and mid results -------------------------------------------------------- */

/* One alternative of an N-best list. */
typedef struct {
  int64_t nResultLen;
  char* pResult; /* always present, possibly empty */
  double dConfidScore;
  int64_t nCount;
  LVCSR_DATA_RESULT* pDataResult; /* absent when nCount is 0 */
} LVCSR_DATA_NBEST_RESULT;

typedef struct {
  int64_t nCount;
  LVCSR_DATA_NBEST_RESULT* pDataNbestResult;
  LVCSR_DATA_EPD* pResultEPD;
} LVCSR_RECOG_NBEST_RESULT;

/* A phonics result: the recognised text and its JSON rendering. */
typedef struct {
  int64_t nResultLen;
  char* pResult; /* absent when nResultLen is 0 or less */
  int64_t nJsonLen;
  char* pJson; /* absent when nJsonLen is 0 or less */
  double dConfidScore;
  int64_t nDataCnt;
  LVCSR_DATA_RESULT* pDataResult; /* absent when nDataCnt is 0 */
  LVCSR_DATA_EPD* pResultEPD;
} LVCSR_RECOG_PHONICS_RESULT;

/* Fetchers of the extra results. Each but ASR_SVC_RECG_SET_PHONICS_PROC clears its record once
 * the head is usable; release the record after every call (also a failed one).
 * The phonics fetchers succeed only with a non-empty JSON text, ASR_SVC_RECG_MID_PHONICS_PROC
 * only with a non-empty text. The mid fetchers are meant for use while speech is still sent. */
LVCSR_RESULT ASR_SVC_RECG_NBEST_PROC(LVCSR_SOCK_HEAD* pHEAD,
                                     LVCSR_RECOG_NBEST_RESULT* pRecgNbestResult);
LVCSR_RESULT ASR_SVC_RECG_PHONICS_PROC(LVCSR_SOCK_HEAD* pHEAD,
                                       LVCSR_RECOG_PHONICS_RESULT* pRecgPhonicsResult);
LVCSR_RESULT ASR_SVC_RECG_DET_PHONICS_PROC(LVCSR_SOCK_HEAD* pHEAD,
                                           LVCSR_RECOG_PHONICS_RESULT* pRecgPhonicsResult);
LVCSR_RESULT ASR_SVC_RECG_MID_PROC(LVCSR_SOCK_HEAD* pHEAD, LVCSR_RECOG_MID_RESULT* pRecgMidResult);
LVCSR_RESULT ASR_SVC_RECG_MID_PHONICS_PROC(LVCSR_SOCK_HEAD* pHEAD,
                                           LVCSR_RECOG_MID_RESULT* pRecgMidResult);
/* Sends a phonics text and gets a partial result back. pRecgMidResult must be zero-filled or
 * released. pDataPhonics->pPhonicsStr must come from malloc(): ASR_SVC_RECG_SET_PHONICS_PROC_FREE
 * frees it. */
LVCSR_RESULT ASR_SVC_RECG_SET_PHONICS_PROC(LVCSR_SOCK_HEAD* pHEAD,
                                           const LVCSR_DATA_PHONICS* pDataPhonics,
                                           LVCSR_RECOG_MID_RESULT* pRecgMidResult);

LVCSR_RESULT ASR_SVC_RECG_NBEST_PROC_FREE(LVCSR_RECOG_NBEST_RESULT* pRecgNbestResult);
LVCSR_RESULT ASR_SVC_RECG_PHONICS_PROC_FREE(LVCSR_RECOG_PHONICS_RESULT* pRecgPhonicsResult);
LVCSR_RESULT ASR_SVC_RECG_MID_PROC_FREE(LVCSR_RECOG_MID_RESULT* pRecgMidResult);
/* free()s pDataPhonics->pPhonicsStr (when pDataPhonics is given), then releases the mid record. */
LVCSR_RESULT ASR_SVC_RECG_SET_PHONICS_PROC_FREE(LVCSR_DATA_PHONICS* pDataPhonics,
                                                LVCSR_RECOG_MID_RESULT* pRecgMidResult);

/* ---- Transcript alignment ------------------------------------------------------------------- */

typedef enum { WORD_USED_OFF = 0, WORD_USED_ON = 1 } LVCSR_USED_WORD;

/* A reference transcript and a recognised text to score against it. The texts are read up to
 * their terminating zero (the length fields are not used) and stay the caller's. */
typedef struct {
  int64_t nRefLen;
  const char* pRefStr;
  int64_t nHypLen;
  const char* pHypStr;
  LVCSR_SET_CHARSET nCharSet; /* character mode: UTF-8 cuts bytes >= 0x80 into 3-byte tokens,
                                 EUC-KR into 2-byte tokens */
  LVCSR_USED_WORD bWordUsed;  /* WORD_USED_ON: words; otherwise characters, spaces removed */
} LVCSR_DATA_LSTM;

typedef struct {
  int64_t nTotal; /* reference tokens */
  int64_t nInsert;
  int64_t nDelete;
  int64_t nSubstitute;
  int64_t nMatch;
  double dErrorRate; /* percent: nDistance / nTotal; 0 when nTotal is 0 */
  double dRecgRate;  /* percent: (nTotal - nDistance) / nTotal; 0 when nTotal is 0 */
  int64_t nDistance; /* nInsert + nDelete + nSubstitute */
} LVCSR_LSTM_SUMMARY;

/* One alignment step's letter: 'I', 'D', 'S' or 'M'. */
typedef struct {
  char cAlign;
} LVCSR_DATA_ALIGN;

/* One side of one alignment step: a token, or "<eps>" when the side has none. */
typedef struct {
  int64_t nTokenLen;
  char* pTokenStr;
} LVCSR_DATA_VECTOR;

/* The alignment, S steps in reading order. nRefLen and nHypLen count steps, not bytes. */
typedef struct {
  int64_t pMatchCnt; /* S */
  int64_t nAlignLen; /* S */
  char* pAlignStr;   /* S letters, zero-terminated */
  LVCSR_DATA_ALIGN* pDataAlign;
  int64_t nRefLen; /* S */
  char* pRefStr;   /* the reference sides run together, no separators */
  LVCSR_DATA_VECTOR* pRefResult;
  int64_t nHypLen; /* S */
  char* pHypStr;   /* the hypothesis sides run together */
  LVCSR_DATA_VECTOR* pHypResult;
} LVCSR_LSTM_MATCH;

typedef struct {
  LVCSR_LSTM_SUMMARY pLstmSummary;
  LVCSR_LSTM_MATCH pLstmMatch;
} LVCSR_LSTM_RESULT;

typedef enum { INSERTION = 0, DELETION = 1, SUBSTITUTION = 2, NONE = 3 } LVCSR_LSTM_TYPE;

/* One step of an alignment (one cell of the edit matrix on the path read back). */
typedef struct LVCSR_LSTM_EDIT {
  uint32_t score;               /* edit distance up to and including this step */
  LVCSR_LSTM_TYPE type;         /* NONE: a match */
  const char* arg1;             /* reference token or "<eps>" */
  const char* arg2;             /* hypothesis token or "<eps>" */
  uint32_t pos;                 /* reference index of the cell minus one */
  struct LVCSR_LSTM_EDIT* prev; /* the step before (absent for the first) */
} LVCSR_LSTM_EDIT;

/* Scores pDataLstm's hypothesis against its reference with a Levenshtein alignment (unit costs;
 * ties go to deletion, then insertion, then the diagonal) and fills *pLstmResult, whose texts and
 * arrays belong to the library until ASR_SVC_LSTM_FREE. Prints "Distance is S:" on standard
 * output. LVCSR_FAIL for an absent record or when memory for the alignment cannot be had (the
 * matrix takes a quarter byte per pair of tokens). */
LVCSR_RESULT ASR_SVC_LSTM(const LVCSR_DATA_LSTM* pDataLstm, LVCSR_LSTM_RESULT* pLstmResult);
/* Releases the result and clears both records (the caller's texts are not freed, only
 * forgotten); harmless on a released record. */
LVCSR_RESULT ASR_SVC_LSTM_FREE(LVCSR_DATA_LSTM* pDataLstm, LVCSR_LSTM_RESULT* pDataLstmResult);

/* Trims white space in place: writes a zero after the last non-blank character and returns a
 * pointer to the first (to the terminator when all is blank). */
char* trimwhitespace(char* str);

#ifdef __cplusplus
}
#endif
#pragma GCC visibility pop

#endif /* ASRCLIENT_H */
