// The data block that follows a counting reply ("<keyword> n"), received into memory. The count
// comes from the server, so it is bounded before anything is allocated for it.
#pragma once

namespace raxonet {

// The largest data block received into memory (as the recognition client bounds its frames):
// no text-to-speech answer comes near it, and a garbled count cannot make the client allocate
// up to 2 GiB.
inline constexpr int kMaxDataBytes = 16 * 1024 * 1024;

// Receives the n bytes announced by a reply into `target` when it has room for them (`size` >=
// n), otherwise into a new zero-filled buffer of n + 1 bytes that the caller releases. On
// success stores the buffer in *result and returns n with errno 0. Fails with -1 and errno
// kENOMEM when the buffer cannot be had, kEPROTO when n is above kMaxDataBytes and a buffer
// would be needed (nothing is read: the connection is out of step from then on), or the read's
// errno (logged as "<who> : %d: readn error: %s").
int ReceiveDataBlock(const char* who, int id, int sock, int timeout, char* target, int size, int n,
                     char** result);

}  // namespace raxonet
