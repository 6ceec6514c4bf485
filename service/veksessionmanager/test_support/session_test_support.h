// For the session tests: the pool they run, made from a configuration on loopback (TEST recogniser,
// ESPEAK synthesizer, no recordings) installed as the process's configuration, its loops running;
// the gateway's records as the sessions take them, and the gateway's side of a call's voice.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>

#include "gateway_records.h"
#include "recorddata/readcallsignal.h"
#include "vekconf/vekconf.h"
#include "vekintake/voice_endpoint.h"
#include "veksessionmanager/veksessionmanager.h"
#include "veksvc/veksvc.h"

namespace vek {

// One AGENT entry whose bot is 127.0.0.1:`botPort` (url1 "/info", url2 "/process").
inline std::string TestAgent(const std::string& name, const std::string& action, int botPort) {
  return "<AGENT name=\"" + name + "\" action=\"" + action + "\"><BOT ip=\"127.0.0.1\" port=\"" +
         std::to_string(botPort) + "\" url1=\"/info\" url2=\"/process\"/></AGENT>";
}

// `channels` sessions for the AGENT entries `agents`, the gateway's command port on 127.0.0.1 at
// `commandPort`. nullptr (and a test failure) when the configuration does not parse.
inline std::unique_ptr<SessionManager> LoadTestPool(int channels, int commandPort,
                                                    const std::string& agents) {
  const std::string text = "<ZIVAZ><SERVER channels=\"" + std::to_string(channels) +
                           "\"/><VOICESAVE><SAVEYN>N</SAVEYN></VOICESAVE>"
                           "<STT name=\"TEST\"/><TTS name=\"ESPEAK\" voice=\"en\"/>"
                           "<VGWCOMMAND ip=\"127.0.0.1\" port=\"" +
                           std::to_string(commandPort) + "\"/>" + agents + "</ZIVAZ>";
  auto [config, err] = ParseConfig(text, "");
  if (err != nullptr) {
    ADD_FAILURE() << err;
    return nullptr;
  }
  gVekConfig = config.release();  // the sessions keep their AGENT entries: kept for the process
  GetServiceStatus()->SetVekConfig(gVekConfig);
  auto manager = NewSessionManager(*gVekConfig);
  manager->Load();
  return manager;
}

// A call-signal record as the intake hands it to a session.
inline CallSignal Parsed(const callsim::CallSignalRecord& record) {
  CallSignal cs;
  EXPECT_EQ(cs.Parse(record), nullptr);
  return cs;
}

// The call's voice connection, as the intake would give it to `session`: a connection on loopback
// whose service side goes to a voice endpoint for `station`, read on the call event loop as in the
// service. The gateway's side of it (the test writes the caller's packets there), or -1 (and a
// test failure).
inline int AttachVoiceLink(VekSession& session, uint32_t station) {
  VekNetAddr addr = NewNetAddrWithIPPort("127.0.0.1", 0);
  auto listener = NewTCP(&addr, nullptr);
  if (VekErr err = listener->Listen()) {
    ADD_FAILURE() << err;
    return -1;
  }
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(listener->ListenerAddr()->Port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  auto [link, err] = listener->AcceptLink();
  EXPECT_EQ(err, nullptr);
  auto endpoint =
      std::make_shared<VoiceEndpoint>(station, session.GetSessionID(), std::chrono::seconds(60));
  EXPECT_TRUE(endpoint->Attach(std::shared_ptr<VekTCPNet>(std::move(link)), {}));
  session.SetVoiceNeter(endpoint);
  return fd;
}

// `loud` packets of speech, then `quiet` packets of silence, from the caller of `station` on the
// gateway's side `fd` of the voice link; `seq` numbers them and is moved on.
inline void SendSpeech(int fd, uint32_t station, int& seq, int loud = 20, int quiet = 20) {
  for (int i = 0; i < loud + quiet; ++i) {
    auto payload = callsim::ConstantPayload(i < loud ? 3000 : 0);
    callsim::VoicePacketFields f;
    f.station = station;
    f.seq = static_cast<uint32_t>(seq++);
    f.type = callsim::RX;
    auto packet = callsim::BuildVoicePacket(f, payload);
    ASSERT_EQ(send(fd, packet.data(), packet.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(packet.size()));
  }
}

}  // namespace vek
