// vek-espeak-worker: speaks announcements for callbotd, one at a time, on descriptor 3 (a socket
// pair the service made). Not meant to be started by hand.
#include "tts/espeak_pool.h"

int main() { return vek::tts::RunEspeakWorker(3); }
