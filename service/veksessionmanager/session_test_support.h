// For the session tests: the pool they run, made from a configuration on loopback (TEST recogniser,
// ESPEAK synthesizer, no recordings) installed as the process's configuration, its loops running;
// and the gateway's records as the sessions take them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gateway_records.h"
#include "readcallsignal.h"
#include "vekconf.h"
#include "veksessionmanager.h"
#include "veksvc.h"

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

}  // namespace vek
