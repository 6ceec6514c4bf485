/* The public headers from a plain C program: a channel opened and closed against a tiny peer
 * running in a thread, the records and release functions, and the TLS wrapper's error texts. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "asrclient.h"
#include "tlswrap.h"

/* Only the main thread runs checks, so the counter needs no lock. A failed check is reported and
   the run goes on; the exit code at the end depends on this count. */
static int failures = 0;

/* The condition is evaluated once and may have effects the test needs, such as bind or listen, so
   it must stay in the program in every build. */
#define CHECK(cond)                                                      \
  do {                                                                   \
    if (!(cond)) {                                                       \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                        \
    }                                                                    \
  } while (0)

/* recv may deliver a frame in pieces, so it is repeated until n bytes are in. Returns 0 when the
   other side closes or an error comes first; n of 0 succeeds without reading. */
static int readExact(int fd, char* into, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t rc = recv(fd, into + got, n - got, 0);
    if (rc <= 0) {
      return 0;
    }
    got += (size_t)rc;
  }
  return 1;
}

static void reply(int fd, const char* word) {
  char frame[64];
  /* The head is 20 bytes: six digits, a space, the type, a space, the length in ten columns and a
     space. "OPEN_OK" thus makes a frame of 27 bytes. */
  int n = snprintf(frame, sizeof frame, "000000 C %10d %s", (int)strlen(word), word);
  send(fd, frame, (size_t)n, MSG_NOSIGNAL);
}

/* Answers OPEN and CLOSE until the client leaves. */
static void* peer(void* arg) {
  int listener = *(int*)arg;
  int fd = accept(listener, NULL, NULL);
  /* The extra zero byte ends the text for strtol, which starts at offset 9, just behind "000000 C
     ". */
  char head[21] = {0};
  char body[256];
  while (fd >= 0 && readExact(fd, head, 20)) {
    long leng = strtol(head + 9, NULL, 10);
    /* A body may have at most 255 bytes, which leaves room for the terminator that strcmp needs. */
    if (leng < 0 || leng >= (long)sizeof body || !readExact(fd, body, (size_t)leng)) {
      break;
    }
    body[leng] = '\0';
    reply(fd, strcmp(body, "OPEN") == 0    ? "OPEN_OK"
              : strcmp(body, "CLOSE") == 0 ? "CLOSE_OK"
                                           : "UNKNOWN");
  }
  if (fd >= 0) {
    close(fd);
  }
  return NULL;
}

int main(void) {
  struct sockaddr_in addr;
  socklen_t len = sizeof addr;
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  /* The port in addr is still 0, so the system picks a free one and getsockname reads it back.
     Listening before the thread starts lets the client connect even if accept has not been reached
     yet. */
  CHECK(bind(listener, (struct sockaddr*)&addr, sizeof addr) == 0);
  CHECK(listen(listener, 1) == 0);
  CHECK(getsockname(listener, (struct sockaddr*)&addr, &len) == 0);
  pthread_t thread;
  pthread_create(&thread, NULL, peer, &listener);

  LVCSR_SOCK_HEAD head;
  memset(&head, 0, sizeof head);
  CHECK(ASR_VERSION() == LVCSR_SUCCESS);
  CHECK(ASR_SVC_OPEN("127.0.0.1", ntohs(addr.sin_port), 2, 2, &head) == LVCSR_SUCCESS);
  CHECK(ASR_SVC_RECG_OPEN(&head) == LVCSR_SUCCESS);
  CHECK(ASR_SVC_RECG_CLOS(&head) == LVCSR_SUCCESS);
  CHECK(ASR_SVC_CLOS(&head) == LVCSR_SUCCESS);
  /* The join can end only after the client has closed its connection, which makes the peer's next
     read return 0. */
  pthread_join(thread, NULL);
  close(listener);

  LVCSR_RECOG_RESULT result;
  memset(&result, 0, sizeof result);
  CHECK(ASR_SVC_RECG_PROC_FREE(&result) == LVCSR_SUCCESS);
  CHECK(ASR_SVC_RECG_PROC_FREE(NULL) == LVCSR_FAIL);
  LVCSR_RECOG_ADD_INFO info;
  memset(&info, 0, sizeof info);
  CHECK(ASR_SVC_RECG_ADD_INFO_FREE(NULL, &info) == LVCSR_SUCCESS);
  LVCSR_DATA_RESULT* entries = calloc(2, sizeof(LVCSR_DATA_RESULT));
  dataFreeStruct(&entries);
  CHECK(entries == NULL);
  /* Starts with a different value, so the check below shows that the failing call itself stores
     RECEIV_OK. */
  LVCSR_EPD_INFO epd = EPD_FOUND;
  CHECK(ASR_SVC_RECG_DATA(&head, NULL, 0, 1, &epd) == LVCSR_FAIL); /* closed head */
  CHECK(epd == RECEIV_OK);

  /* Scoring a transcript, as the README shows it. */
  LVCSR_DATA_LSTM in = {0, "call the agent now", 0, "call an agent", CHAR_SET_UTF8, WORD_USED_ON};
  LVCSR_LSTM_RESULT score;
  memset(&score, 0, sizeof score);
  CHECK(ASR_SVC_LSTM(&in, &score) == LVCSR_SUCCESS);
  /* "call" matches, "the" becomes "an", "agent" matches and "now" is deleted: MSMD with two edits. */
  CHECK(score.pLstmSummary.nTotal == 4);
  CHECK(score.pLstmSummary.nDistance == 2);
  CHECK(score.pLstmMatch.pMatchCnt == 4);
  CHECK(strcmp(score.pLstmMatch.pAlignStr, "MSMD") == 0);
  CHECK(score.pLstmMatch.pDataAlign[1].cAlign == 'S');
  CHECK(ASR_SVC_LSTM_FREE(&in, &score) == LVCSR_SUCCESS);
  /* A second release must succeed as well, so the first has to leave the record in an empty state. */
  CHECK(ASR_SVC_LSTM_FREE(&in, &score) == LVCSR_SUCCESS);
  char padded[] = "  text  ";
  CHECK(strcmp(trimwhitespace(padded), "text") == 0);

  /* The release functions of the queries and extra results on empty records, twice. */
  LVCSR_DATA_CHANNEL channel;
  LVCSR_DATA_MODEL model;
  LVCSR_DATA_STATDATE stat;
  LVCSR_RECOG_NBEST_RESULT nbest;
  LVCSR_RECOG_PHONICS_RESULT phonics;
  LVCSR_RECOG_MID_RESULT mid;
  memset(&channel, 0, sizeof channel);
  memset(&model, 0, sizeof model);
  memset(&stat, 0, sizeof stat);
  memset(&nbest, 0, sizeof nbest);
  memset(&phonics, 0, sizeof phonics);
  memset(&mid, 0, sizeof mid);
  for (int i = 0; i < 2; ++i) {
    CHECK(ASR_SVC_CHANNEL_FREE(&channel) == LVCSR_SUCCESS);
    CHECK(ASR_SVC_MODEL_FREE(&model) == LVCSR_SUCCESS);
    CHECK(ASR_SVC_RECG_LIST_VIEW_FREE(&model) == LVCSR_SUCCESS);
    CHECK(ASR_SVC_STAT_FREE(NULL, &stat) == LVCSR_SUCCESS);
    CHECK(ASR_SVC_RECG_NBEST_PROC_FREE(&nbest) == LVCSR_SUCCESS);
    CHECK(ASR_SVC_RECG_PHONICS_PROC_FREE(&phonics) == LVCSR_SUCCESS);
    CHECK(ASR_SVC_RECG_MID_PROC_FREE(&mid) == LVCSR_SUCCESS);
  }
  /* The text comes from the heap because the release call takes it over and clears the pointer. */
  LVCSR_DATA_PHONICS text = {3, strdup("abc")};
  CHECK(ASR_SVC_RECG_SET_PHONICS_PROC_FREE(&text, &mid) == LVCSR_SUCCESS);
  CHECK(text.pPhonicsStr == NULL);
  /* sizeof does not evaluate its operand, so the null pointer is not followed. */
  CHECK(sizeof(((LVCSR_DATA_KWD_RESULT*)0)->szToken) == 128);
  LVCSR_DATA_RESOURCE resource;
  CHECK(ASR_SVC_RESOURCE(&head, &resource) == LVCSR_FAIL); /* closed head */

  LVCSR_SOCK_HEAD tls;
  memset(&tls, 0, sizeof tls);
  SSLInit(&tls);
  tls.nError = 6;
  /* 23 is the length of the name with its colon and space; the wording behind it is left open. */
  CHECK(strncmp(ErrorMessage(&tls), "SSL_ERROR_ZERO_RETURN: ", 23) == 0);
  CHECK(ErrorCode(&tls) == 6);
  SSLClose(&tls);
  CHECK(tls.nError == 0);

  if (failures == 0) {
    printf("asrclient C interface: all checks passed\n");
  }
  return failures == 0 ? 0 : 1;
}
