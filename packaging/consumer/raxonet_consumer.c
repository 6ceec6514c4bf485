/* A program outside the build: synthesizes one sentence with the installed raxonet.
 *   raxonet_consumer HOST PORT
 * prints "bytes=<speech bytes>" and exits 0 on success. */
#include <raxonet.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: raxonet_consumer HOST PORT\n");
    return 2;
  }
  int descriptor = RAXONET_INIT(0, 0, argv[1], argv[2], 5, 10);
  if (descriptor < 0) {
    fprintf(stderr, "init: %d %s\n", RAXONET_ERROR(), RAXONET_STRERR(RAXONET_ERROR()));
    return 1;
  }
  char* speech = NULL;
  int bytes = RAXONET_BUFFER_S(descriptor, "Hello.", &speech, RAXONET_FMT8K_16BIT_PCM);
  if (bytes < 0) {
    fprintf(stderr, "synthesis: %d %s\n", RAXONET_ERROR(), RAXONET_STRERR(RAXONET_ERROR()));
  } else {
    printf("bytes=%d\n", bytes);
  }
  RAXONET_FREE(speech);
  RAXONET_EXIT(descriptor);
  return bytes > 0 ? 0 : 1;
}
