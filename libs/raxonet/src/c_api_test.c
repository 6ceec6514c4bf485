/* The public header used from C: compiled as C11, calling the library the way a C caller does. */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "raxonet.h"

/* Returns 0 when every step behaves; otherwise writes what failed into `why`. */
int raxonet_c_api_walk(const char* port, char* why, int whySize) {
  /* Each failing step returns its own number, 1 to 7, so the result tells where the walk stopped. */
  char* speech = NULL;
  char frame[320];
  char version[RAXONET_VERSION_SIZE];
  float elapsed = -1.0f;
  int total = 0;
  int n;
  int ch;
  int d = RAXONET_INIT(0, 0, "127.0.0.1", port, 5, 5);
  if (d < 0) {
    snprintf(why, (size_t)whySize, "INIT: %s", RAXONET_STRERR(RAXONET_ERROR()));
    return 1;
  }
  /* Success needs both a positive byte count and a buffer, which goes back through RAXONET_FREE. */
  n = RAXONET_BUFFER_S(d, "hello from C", &speech, RAXONET_FMT8K_16BIT_PCM);
  if (n <= 0 || speech == NULL) {
    snprintf(why, (size_t)whySize, "BUFFER_S: %d", n);
    return 2;
  }
  RAXONET_FREE(speech);

  ch = RAXONET_OPEN_S(d, "hello from C", RAXONET_FMT8K_16BIT_PCM);
  if (ch < 0) {
    snprintf(why, (size_t)whySize, "OPEN_S: errno %d", errno);
    return 3;
  }
  while ((n = RAXONET_READ(ch, frame, (int)sizeof frame)) > 0) total += n;
  /* The read loop stops on 0 or a negative value, so n tells a normal end from a failed read.
     RAXONET_CLOSE runs only when n is 0, and elapsed, which starts at -1, must have been set by
     it. */
  if (n != 0 || RAXONET_CLOSE(ch, &elapsed) != 0 || total == 0 || elapsed < 0.0f) {
    snprintf(why, (size_t)whySize, "stream: last %d total %d", n, total);
    return 4;
  }
  if (RAXONET_GETOPT(d, 1, version) != 0 || strcmp(version, "TTSSIM-1.0") != 0) {
    snprintf(why, (size_t)whySize, "GETOPT: %s", version);
    return 5;
  }
  if (RAXONET_CONTROL("127.0.0.1", port, 5, 5, RAXONET_CONTROL_STAT, NULL, 0, 0) != 1) {
    snprintf(why, (size_t)whySize, "STAT: errno %d", errno);
    return 6;
  }
  /* The operands run left to right: the first exit succeeds, the second must fail on the released
     descriptor and leave 302. */
  if (RAXONET_EXIT(d) != 0 || RAXONET_EXIT(d) != -1 || RAXONET_ERROR() != 302) {
    snprintf(why, (size_t)whySize, "EXIT");
    return 7;
  }
  return 0;
}
