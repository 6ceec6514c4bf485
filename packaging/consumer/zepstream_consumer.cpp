// A program outside the build: recognises one short utterance with the installed libzepstream.
//   zepstream_consumer HOST PORT   prints "code=<code> size=<size> result=<text>" and exits 0 on
//   success
#include <zepstream.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zepstream_consumer HOST PORT\n");
    return 2;
  }
  const int fd = ZEP_Connect_To_Server(argv[1], std::atoi(argv[2]));
  if (fd < 0) {
    std::fprintf(stderr, "connect: %d\n", fd);
    return 1;
  }
  char user[] = "consumer";
  char type[] = "PCM";
  std::vector<char> block(ZEP_BLOCK_HEAD_BYTES + 320, 0);
  ZEP_Put_Block_Head(block.data(), 320, 8000);
  std::vector<char> last(ZEP_Final_Block_Bytes(1), 0);
  int code = 0;
  int size = 0;
  char text[ZEP_RESULT_BUFFER_BYTES] = {};
  const bool ok = ZEP_Send_Header_Data(fd, user, type) == ZEP_SEND_OK &&
                  ZEP_Send_Audio_Data(fd, block.data(), 320) == ZEP_SEND_OK &&
                  ZEP_Send_Final_Data(fd, last.data(), 8000, 1) == ZEP_SEND_OK &&
                  ZEP_Recv_Header_Data(fd, &code, &size) == ZEP_RECV_HEAD_OK &&
                  ZEP_Recv_Recog_Data(fd, size, text, nullptr) == ZEP_RECV_OK;
  ZEP_Disconnect(fd);
  std::printf("code=%d size=%d result=%s\n", code, size, text);
  return ok ? 0 : 1;
}
