// The SPHINX recogniser's word errors end to end through the daemon's own path: the gateway
// simulator's caller speaks the telephone-band recordings of pocketsphinx-testdata to the call
// intake, the session's end-pointer cuts each utterance, the SPHINX engine recognises it and the
// bot simulator receives the text; what the bot heard is scored against the references with
// asrclient's alignment (substitutions, deletions and insertions over the reference's words), so
// a clipped first syllable or an utterance cut in two shows as lost words.
//   bench_e2e ENDPOINT MODE    ENDPOINT: vad or energy (the LISTEN element's end-pointer);
//                              MODE: grammar (the five card hands, cards.gram) or vocabulary
//                              (those and five LibriVox sentences, the whole-vocabulary model)
// One call per run (the engine and the sessions are process-wide): run.sh runs the four.
#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>

#include "asrclient.h"
#include "botsim.h"
#include "refusing_port.h"
#include "simulator.h"
#include "stt_sphinx/sphinx_testdata.h"
#include "stt_sphinx/stt_sphinx.h"
#include "tempdir.h"
#include "vekconf/vekconf.h"
#include "vekintake/vekintake.h"
#include "veksessionmanager/veksessionmanager.h"
#include "veksvc/veksvc.h"
#include "word_errors.h"

namespace {

using recognition::Errors;
using recognition::Score;

int Usage() {
  std::cerr << "usage: bench_e2e vad|energy grammar|vocabulary\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Usage();
  const std::string endpoint = argv[1], mode = argv[2];
  if ((endpoint != "vad" && endpoint != "energy") || (mode != "grammar" && mode != "vocabulary"))
    return Usage();
  namespace sd = vek::sphinxdata;
  std::vector<sd::Recording> recs;
  for (const auto& r : sd::GrammarRecordings())
    if (r.grammar == sd::kCardsGram) recs.push_back(r);
  if (mode == "vocabulary")
    for (const auto& r : sd::NovelRecordings()) recs.push_back(r);

  // One bot turn per recording: the bot asks, the caller speaks the next file, the last answer
  // hangs up. An utterance the end-pointer cuts in two uses up a turn: the words lost show.
  vektest::TempDir dir;
  {
    std::ofstream s(dir.File("bench.txt"));
    s << "INIT STT bargeIn=N | Next.\n";
    for (size_t i = 1; i < recs.size(); ++i) s << "STT STT bargeIn=N | Next.\n";
    s << "STT END | Bye.\n";
  }
  std::string why;
  auto script = botsim::LoadScript(dir.File("bench.txt"), why);
  if (!script) return std::cerr << why << "\n", 1;
  botsim::Options options;
  options.console = false;
  options.logFile = dir.File("botsim.log");
  botsim::BotSim bot(std::move(*script), options);
  if (auto err = bot.Start(); !err.empty()) return std::cerr << err << "\n", 1;
  vektest::ReservedPort commandPort;
  const std::string grammar =
      mode == "grammar" ? " grammar=\"" + sd::kCardsGram + "\"" : std::string();
  const std::string text =
      "<ZIVAZ><SERVER channels=\"1\"/><VOICESAVE><SAVEYN>N</SAVEYN></VOICESAVE>"
      "<STT name=\"SPHINX\"" +
      grammar + " decoders=\"1\"/><LISTEN endpoint=\"" + endpoint +
      "\"/><TTS name=\"ESPEAK\" voice=\"en\"/><VGWCOMMAND ip=\"127.0.0.1\" port=\"" +
      std::to_string(commandPort.port) +
      "\"/><AGENT name=\"agent0\" action=\"voicegateway\"><BOT ip=\"127.0.0.1\" port=\"" +
      std::to_string(bot.Port()) +
      "\" url1=\"/info\" url2=\"/platform/api/call/process\"/></AGENT></ZIVAZ>";
  auto [config, err] = vek::ParseConfig(text, dir.str());
  if (err != nullptr) return std::cerr << err << "\n", 1;
  config->Server.CSConfig.IP = "127.0.0.1";
  config->Server.VoiceConfig.IP = "127.0.0.1";
  if (auto e = vek::StartSphinxEngine(config->STT); e != nullptr) return std::cerr << e << "\n", 1;
  vek::gVekConfig = config.release();
  vek::GetServiceStatus()->SetVekConfig(vek::gVekConfig);
  auto manager = vek::NewSessionManager(*vek::gVekConfig);
  manager->Load();
  vek::IntakeOptions intakeOptions;
  intakeOptions.zeroPortPicksFree = true;
  auto intake = vek::StartCallIntake(vek::gVekConfig->Server, manager->Sessions(), intakeOptions);
  if (intake->Error() != nullptr) return std::cerr << intake->Error() << "\n", 1;

  std::vector<std::string> args = {"--cs-port",    std::to_string(intake->CallSignalPort()),
                                   "--voice-port", std::to_string(intake->VoicePort()),
                                   "--cmd-port",   std::to_string(commandPort.port),
                                   "--agents",     "agent0",
                                   "--timeout",    "600"};
  for (const auto& r : recs) args.insert(args.end(), {"--say", r.path});
  std::ostringstream out, errors;
  const int rc = callsim::RunCommandLine(args, out, errors);
  intake->Stop();
  manager->Stop();
  bot.Stop();
  if (rc != 0) return std::cerr << out.str() << errors.str(), 1;

  // What the bot heard, turn by turn (the requests after the call's start).
  std::vector<std::string> heard;
  for (const auto& [id, call] : bot.AllCalls())
    for (size_t i = 0; i < call.methods.size(); ++i)
      if (call.methods[i] == "STT") heard.push_back(call.talkTexts[i]);
  Errors total;
  int rejected = 0;
  for (size_t i = 0; i < recs.size(); ++i) {
    const std::string hyp = i < heard.size() ? heard[i] : std::string();
    if (hyp.empty()) ++rejected;
    Errors one;
    Score(recs[i].reference, hyp, one);
    total.words += one.words, total.sub += one.sub, total.del += one.del, total.ins += one.ins;
    fmt::print("  {:<48} heard \"{}\"\n", std::filesystem::path(recs[i].path).filename().string(),
               hyp);
  }
  // The same recordings decoded whole, offline, through the telephone band (bench_recognition's
  // way), beside the call's figures.
  vek::SphinxSettings settings;
  if (mode == "grammar") settings.grammar = sd::kCardsGram;
  std::string error;
  auto decoder = vek::SphinxDecoder::Load(settings, &error);
  if (!decoder) return std::cerr << error << "\n", 1;
  Errors offline;
  for (const auto& r : recs) {
    auto h = decoder->Decode(vek::Resample8kTo16k(sd::TelephoneBand(sd::ReadSamples(r.path))));
    Score(r.reference, h.rejected ? "" : h.text, offline);
  }
  fmt::print("| {} | {} | {} | {} | {:.1f} | {} / {} / {} | {} | {:.1f} | {} / {} / {} |\n",
             mode == "grammar" ? "grammar" : "whole vocabulary", endpoint, recs.size(), total.words,
             total.Rate(), total.sub, total.del, total.ins, rejected, offline.Rate(), offline.sub,
             offline.del, offline.ins);
  return 0;
}
