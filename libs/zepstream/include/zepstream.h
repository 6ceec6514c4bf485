// libzepstream: a small client of a streaming speech recognition server.
//
// One utterance travels over one TCP connection that the caller holds:
//
//   int fd = ZEP_Connect_To_Server(ip, port);          // socket, -1 or -2
//   ZEP_Send_Header_Data(fd, user, type);              // 100
//   ZEP_Send_Audio_Data(fd, block, len);               // 100, once per audio block
//   ZEP_Send_Final_Data(fd, finalBlock, rate, type);   // 100
//   ZEP_Recv_Header_Data(fd, &code, &size);            // 200
//   ZEP_Recv_Recog_Data(fd, size, text, nullptr);      // 300
//   ZEP_Disconnect(fd);
//
// The library keeps no state, starts no threads and allocates nothing; every buffer is the
// caller's. The functions are re-entrant: different connections may be driven from different
// threads, one connection from one thread at a time.
//
// This header is C++: the eight functions are exported under their C++ (mangled) names, which
// encode the argument types below, and callers bind to those names. Do not wrap this header in
// extern "C".
//
// Wire format (all integers little-endian):
//   header  int16 L, then L bytes "SLANG=UTF-8&FTYPE=<type>&USER=<user>&PARTIAL=FALSE"
//   audio   a 6-byte block head written by the caller, then the audio
//   final   int32 -1, int16 sample_rate / 160, then 16000 bytes (25600 when type is 2)
//   reply   int16 code, int16 size, then size bytes of text (no terminator)
//
// Time-outs: a socket made by ZEP_Connect_To_Server gives up connecting after
// ZEP_CONNECT_TIMEOUT_MS per address and carries SO_SNDTIMEO / SO_RCVTIMEO of ZEP_IO_TIMEOUT_MS, so
// no send or receive waits for ever. The caller owns the socket and may set other values with
// setsockopt. Sends use MSG_NOSIGNAL: a server that hangs up never raises SIGPIPE.
#pragma once

#include <cstdint>
#include <cstdio>

#if defined(__GNUC__) || defined(__clang__)
#define ZEP_API __attribute__((visibility("default")))
#else
#define ZEP_API
#endif

// ---- result codes --------------------------------------------------------------------------

// ZEP_Connect_To_Server: the address could not be resolved (or the port is not 0..65535).
inline constexpr int ZEP_ERR_RESOLVE = -1;
// ZEP_Connect_To_Server: no address of the server could be connected in time.
inline constexpr int ZEP_ERR_CONNECT = -2;
// The send functions: the block was handed to the socket whole.
inline constexpr int ZEP_SEND_OK = 100;
// The send functions: arguments refused, nothing sent. For the header: user empty or longer than
// ZEP_MAX_USER_BYTES, or type and user too long for the header text.
inline constexpr int ZEP_ERR_SEND_REFUSED = -100;
// The send functions: the socket failed, timed out or the server hung up before the whole block
// was sent.
inline constexpr int ZEP_ERR_SEND_FAILED = -101;
// ZEP_Recv_Header_Data: the 4-byte reply head was read.
inline constexpr int ZEP_RECV_HEAD_OK = 200;
// ZEP_Recv_Header_Data: the server hung up, the receive failed or timed out before 4 bytes came;
// code and size are then 0.
inline constexpr int ZEP_ERR_RECV_HEAD = -200;
// ZEP_Recv_Recog_Data: the whole result was received and copied out.
inline constexpr int ZEP_RECV_OK = 300;
// ZEP_Recv_Recog_Data: a receive failed or timed out, the server hung up before size bytes came,
// or size was negative or larger than ZEP_MAX_RESULT_BYTES. The caller's result is unchanged.
inline constexpr int ZEP_ERR_RECV = -300;

// ---- limits and block sizes ----------------------------------------------------------------

inline constexpr int ZEP_MAX_USER_BYTES = 16;
// The header text is built in a 64-byte buffer: 38 fixed bytes plus type and user must stay
// below 64 (the NUL needs the last byte).
inline constexpr int ZEP_HEADER_TEXT_CAPACITY = 64;
inline constexpr int ZEP_HEADER_FIXED_BYTES = 38;
// The longest result the client takes; a result buffer needs one byte more for the NUL.
inline constexpr int ZEP_MAX_RESULT_BYTES = 2048;
inline constexpr int ZEP_RESULT_BUFFER_BYTES = ZEP_MAX_RESULT_BYTES + 1;
// Every audio block and the final block start with a 6-byte head.
inline constexpr int ZEP_BLOCK_HEAD_BYTES = 6;
// The final block carries 4 x SEND_BLOCK_BYTE bytes after its head: 4 x 6400 when its type is 2,
// 4 x 4000 for any other type.
inline constexpr int ZEP_SEND_BLOCK_BYTE = 4000;
inline constexpr int ZEP_SEND_BLOCK_BYTE_TYPE2 = 6400;

inline constexpr int ZEP_CONNECT_TIMEOUT_MS = 10000;
inline constexpr int ZEP_IO_TIMEOUT_MS = 30000;

// Bytes that ZEP_Send_Final_Data sends for `type`: the buffer it is given must hold that many.
inline constexpr int ZEP_Final_Block_Bytes(int type) {
  return ZEP_BLOCK_HEAD_BYTES + 4 * (type == 2 ? ZEP_SEND_BLOCK_BYTE_TYPE2 : ZEP_SEND_BLOCK_BYTE);
}

// Writes a block head in the shape the server reads: int32 `count` (the audio bytes that follow,
// or -1 for the final block) and int16 sample_rate / 160. The library never writes the head of an
// audio block itself; this is the form our server simulator expects.
inline void ZEP_Put_Block_Head(char* head, std::int32_t count, int sample_rate) {
  const auto c = static_cast<std::uint32_t>(count);
  const auto f = static_cast<std::uint16_t>(sample_rate / 160);
  head[0] = static_cast<char>(c & 0xFF);
  head[1] = static_cast<char>((c >> 8) & 0xFF);
  head[2] = static_cast<char>((c >> 16) & 0xFF);
  head[3] = static_cast<char>((c >> 24) & 0xFF);
  head[4] = static_cast<char>(f & 0xFF);
  head[5] = static_cast<char>((f >> 8) & 0xFF);
}

// ---- the functions -------------------------------------------------------------------------

// Resolves server_ip (a name or a numeric address of any family) with server_port and connects to
// the first address that answers, trying them in order. Returns the connected socket (0 or more,
// owned by the caller until ZEP_Disconnect), ZEP_ERR_RESOLVE or ZEP_ERR_CONNECT. A failed connect
// leaves nothing open. Prints nothing.
ZEP_API int ZEP_Connect_To_Server(char* server_ip, int server_port);

// Closes the socket; returns close()'s result.
ZEP_API int ZEP_Disconnect(int sockfd);

// The size in bytes of an open, seekable file; its position is left where it was. -1 when fd is
// null or the file cannot be sought.
ZEP_API std::int64_t ZEP_Get_filesize(FILE* fd);

// Prints "type : <Type>" to standard output, then sends the header block naming User and Type.
// Returns ZEP_SEND_OK, ZEP_ERR_SEND_REFUSED (nothing printed or sent) or ZEP_ERR_SEND_FAILED.
ZEP_API int ZEP_Send_Header_Data(int sockfd, char* User, char* Type);

// Sends len + 6 bytes from data as they are: the caller's 6-byte head (see ZEP_Put_Block_Head)
// then len bytes of audio. len must be 0 or more. Returns ZEP_SEND_OK, ZEP_ERR_SEND_REFUSED (null
// data or negative len) or ZEP_ERR_SEND_FAILED.
ZEP_API int ZEP_Send_Audio_Data(int sockfd, char* data, short len);

// Overwrites data's first 6 bytes with the final head (int32 -1, int16 sample_rate / 160) and
// sends ZEP_Final_Block_Bytes(type) bytes from data, whatever follows the head: data must hold at
// least that many. Returns ZEP_SEND_OK, ZEP_ERR_SEND_REFUSED (null data) or ZEP_ERR_SEND_FAILED.
ZEP_API int ZEP_Send_Final_Data(int sockfd, char* data, int sample_rate, int type);

// Reads the 4-byte reply head: *code and *size get its two signed 16-bit values. Returns
// ZEP_RECV_HEAD_OK, or ZEP_ERR_RECV_HEAD with both set to 0.
ZEP_API int ZEP_Recv_Header_Data(int sockfd, int* code, int* size);

// Receives size bytes of result text and copies them, up to the first NUL and NUL-terminated, into
// result, which must hold size + 1 bytes (ZEP_RESULT_BUFFER_BYTES always suffices). With an output
// file, each piece received is printed to standard output as "recv data [ n ]\n<text>\n" and
// appended to output as "<text>\n", and output is flushed. Returns ZEP_RECV_OK or ZEP_ERR_RECV
// (result then unchanged).
ZEP_API int ZEP_Recv_Recog_Data(int sockfd, int size, char* result, FILE* output);
