// lvcsr-sim: the LVCSR server simulator as a command-line tool. Runs until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "lvcsrsim/cli.h"
#include "lvcsrsim/pki.h"
#include "lvcsrsim/server.h"
#include "vekcli/stop_signals.h"
#include "vekcli/vekcli.h"

int main(int argc, char** argv) {
  const std::string usage = lvcsrsim::usage();
  const vek::cli::Program program{"lvcsr-sim", usage.c_str()};
  if (auto status = vek::cli::StandardOptions(argc, argv, program)) return *status;
  std::vector<std::string> args(argv + 1, argv + argc);
  lvcsrsim::CommandLine cl;
  std::string error;
  if (!lvcsrsim::parseCommandLine(args, &cl, &error)) return vek::cli::UsageError(program, error);
  if (!cl.makeCertsDir.empty()) {
    lvcsrsim::TestPki pki;
    if (!lvcsrsim::makeTestPki(cl.makeCertsDir, &pki, &error)) {
      std::cerr << "lvcsr-sim: " << error << "\n";
      return 1;
    }
    cl.options.certFile = pki.serverCert;
    cl.options.keyFile = pki.serverKey;
    std::cout << "test certificates in " << cl.makeCertsDir << ": CA " << pki.caCert << ", client "
              << pki.clientCert << " / " << pki.clientKey << std::endl;
  }

  vek::cli::StopSignals stop;  // before the server's threads start

  cl.options.log = [](const std::string& line) { std::cout << "lvcsr-sim: " << line << std::endl; };
  lvcsrsim::Server server(cl.options, cl.script);
  if (!server.start(&error)) {
    std::cerr << "lvcsr-sim: " << error << "\n";
    return 1;
  }
  std::cout << "lvcsr-sim listening on " << cl.options.host << ":" << server.port()
            << (cl.options.tls ? " (TLS)" : " (TCP)") << std::endl;
  stop.Wait();
  std::cout << "lvcsr-sim: stopping" << std::endl;
  server.stop();
  return 0;
}
