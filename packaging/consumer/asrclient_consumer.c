/* A program outside the build: recognises one utterance over TLS with the installed asrclient.
 *   asrclient_consumer HOST PORT CA_PEM CLIENT_PEM CLIENT_KEY
 * prints "result=<text> words=<count>" and exits 0 on success. */
#include <asrclient.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: asrclient_consumer HOST PORT CA_PEM CLIENT_PEM CLIENT_KEY\n");
    return 2;
  }
  const char* ca = argv[3];
  const char* cert = argv[4];
  const char* key = argv[5];

  LVCSR_SOCK_HEAD head;
  memset(&head, 0, sizeof head);
  LVCSR_RECOG_RESULT result;
  memset(&result, 0, sizeof result);
  LVCSR_EPD_INFO epd = RECEIV_OK;
  static const char speech[1600];

  int ok = ASR_SVC_SSL(cert, key, ca, NULL, &head) == LVCSR_SUCCESS &&
           ASR_SVC_OPEN(argv[1], atoi(argv[2]), 3, 5, &head) == LVCSR_SUCCESS &&
           ASR_SVC_RECG_OPEN(&head) == LVCSR_SUCCESS &&
           ASR_SVC_RECG_DATA(&head, speech, sizeof speech, 1, &epd) == LVCSR_SUCCESS &&
           ASR_SVC_RECG_PROC(&head, &result) == LVCSR_SUCCESS;
  if (ok) {
    printf("result=%s words=%lld\n", result.pResult ? result.pResult : "",
           (long long)result.nCount);
  }
  ASR_SVC_RECG_PROC_FREE(&result);
  ok = ASR_SVC_RECG_CLOS(&head) == LVCSR_SUCCESS && ok;
  ASR_SVC_CLOS(&head);
  return ok ? 0 : 1;
}
