// Gateway commands against the simulator's command port.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <thread>

#include "command_receiver.h"
#include "recorddata/responsecs.h"
#include "veknet/veknet.h"

namespace vek {
namespace {

using namespace std::chrono_literals;

// The sequence i * 13 mod 256 repeats only after 256 bytes (i = 20 gives 260, stored as 4), so
// lost, swapped or shifted bytes show up when the audio is compared.
std::vector<uint8_t> Speech(std::size_t n) {
  std::vector<uint8_t> a(n);
  for (std::size_t i = 0; i < n; ++i) a[i] = static_cast<uint8_t>(i * 13);
  return a;
}

// The caller keeps the link that carried the record and writes the audio on it, so the receiver
// must see one connection with the record first and the samples after it.
TEST(GatewayCommand, RecordThenAudioOnItsOwnConnection) {
  auto gw = callsim::CommandReceiver::Start();
  ASSERT_TRUE(gw);
  VekNetAddr addr = NewNetAddrWithIPPort("127.0.0.1", gw->Port());
  auto audio = Speech(16000);
  auto record = NewResponse("agent-1", "0212345678", TTS_COMMAND, RC_SUCCESS,
                            static_cast<int64_t>(audio.size()))
                    .GetData();

  SendResult sent = SendCallSignal2(&addr, nullptr, record);
  ASSERT_EQ(sent.err, nullptr);
  ASSERT_TRUE(sent.link);
  // The count covers the record alone; the 16000 audio bytes belong to the separate Write below
  // and are counted there.
  EXPECT_EQ(sent.n, 86);
  WriteResult w = sent.link->Write(audio);
  ASSERT_EQ(w.err, nullptr);
  EXPECT_EQ(w.n, 16000);
  sent.link.reset();  // released: the connection closes

  auto cmd = gw->Next(10s);
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->record, record);
  EXPECT_EQ(cmd->command, TTS_COMMAND);
  EXPECT_EQ(cmd->agentName, "agent-1");
  EXPECT_EQ(cmd->telNo, "0212345678");
  EXPECT_EQ(cmd->audio, audio);
  EXPECT_TRUE(cmd->Complete());
}

// The speech link is held open on purpose while the bye is sent. If the two shared a connection,
// the bye would queue behind the speech and could not arrive first.
TEST(GatewayCommand, ByeGoesOnAConnectionOfItsOwnWhileSpeechIsOpen) {
  auto gw = callsim::CommandReceiver::Start();
  ASSERT_TRUE(gw);
  VekNetAddr addr = NewNetAddrWithIPPort("127.0.0.1", gw->Port());
  auto audio = Speech(320);
  auto tts = NewResponse("a", "1", TTS_COMMAND, RC_SUCCESS, 320).GetData();
  SendResult speech = SendCallSignal2(&addr, nullptr, tts);
  ASSERT_EQ(speech.err, nullptr);
  ASSERT_EQ(speech.link->Write(audio).err, nullptr);

  auto bye = NewResponse("a", "1", BYE_COMMAND, RC_SUCCESS, 0).GetData();
  WriteResult w = SendByeSignal(&addr, nullptr, bye);
  EXPECT_EQ(w.err, nullptr);
  EXPECT_EQ(w.n, 86);

  auto first = gw->Next(10s);  // the bye's connection is already released
  ASSERT_TRUE(first);
  EXPECT_EQ(first->command, BYE_COMMAND);
  EXPECT_TRUE(first->audio.empty());
  EXPECT_TRUE(first->Complete());

  speech.link.reset();
  auto second = gw->Next(10s);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->command, TTS_COMMAND);
  EXPECT_EQ(second->audio, audio);
  // Two accepts for two commands show that neither sender reused the other's connection.
  EXPECT_EQ(gw->Accepted(), 2u);
}

// The port comes from a receiver that has just gone away, which gives a number with no listener
// behind it without hard-coding one. Both senders must report the failed dial in the same way.
TEST(GatewayCommand, NobodyListeningIsAConnectErrorWithoutRetry) {
  int port;
  {
    auto gw = callsim::CommandReceiver::Start();
    ASSERT_TRUE(gw);
    port = gw->Port();
  }  // closed: nothing listens there any more
  VekNetAddr addr = NewNetAddrWithIPPort("127.0.0.1", port);
  auto record = NewResponse("a", "1", TTS_COMMAND, RC_SUCCESS, 0).GetData();
  SendResult r = SendCallSignal2(&addr, nullptr, record);
  // A failed send hands back no link, so the caller has nothing to write to or release.
  EXPECT_FALSE(r.link);
  EXPECT_EQ(r.n, -1);
  EXPECT_EQ(r.err, VEKERRNETConnectError);
  WriteResult b = SendByeSignal(&addr, nullptr, record);
  EXPECT_EQ(b.n, -1);
  EXPECT_EQ(b.err, VEKERRNETConnectError);
}

// A gateway that accepts and never reads: the audio cannot all go out, and the write gives up at
// the command's deadline instead of holding the session for ever.
TEST(GatewayCommand, GatewayThatDoesNotReadFailsTheCommandAtTheDeadline) {
  VekTCPNet gateway;
  // Port 0 lets the kernel choose a free port, which is read back after Listen.
  gateway.laddr = NewNetAddrWithIPPort("127.0.0.1", 0);
  ASSERT_EQ(gateway.Listen(), nullptr);
  VekNetAddr addr = NewNetAddrWithIPPort("127.0.0.1", gateway.ListenerAddr()->Port);

  auto record = NewResponse("a", "1", TTS_COMMAND, RC_SUCCESS, 64 << 20).GetData();
  // This succeeds before Accept runs, because the kernel completes the handshake for a listening
  // socket and the small record fits in the socket buffers. The 300 ms deadline stays on the link
  // and governs the audio write too.
  SendResult sent = SendCallSignal2(&addr, nullptr, record, 300ms);
  ASSERT_EQ(sent.err, nullptr);
  ASSERT_EQ(gateway.Accept(), nullptr);  // accepted, never read

  std::vector<uint8_t> audio(64 << 20);  // far more than the socket buffers hold
  WriteResult w = sent.link->Write(audio);
  EXPECT_EQ(w.n, -1);
  EXPECT_EQ(w.err, VEKERRNETWriteError);
  EXPECT_NE(w.err.Cause().find("i/o timeout"), std::string::npos) << w.err.Cause();
}

}  // namespace
}  // namespace vek
