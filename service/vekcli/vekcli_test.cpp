// Every program of the project, run as a user would: --help, --version and an unknown option give
// the same kind of answer everywhere.
#include "vekcli/vekcli.h"

#include <gtest/gtest.h>

#include "run_program.h"
#include "tempdir.h"

namespace {

struct Installed {
  const char* name;
  const char* path;
};
const Installed kPrograms[] = {
#include "programs.inc"
};

TEST(CommandLine, BuildVersionIsTheProjectVersion) {
  EXPECT_STREQ(vek::cli::BuildVersion(), VEK_BUILD_VERSION);
}

TEST(CommandLine, EveryProgramAnswersHelpVersionAndUnknownOptions) {
  vektest::TempDir home;  // callbotd must answer without looking at its home at all
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "ZIVAZ_ROOT=" + home.str()};
  for (const Installed& p : kPrograms) {
    SCOPED_TRACE(p.name);
    auto help = vektest::RunProgram(p.path, {"--help"}, env);
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_NE(help.out.find("--help"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
    EXPECT_EQ(vektest::RunProgram(p.path, {"-h"}, env).out, help.out);

    auto version = vektest::RunProgram(p.path, {"--version"}, env);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string(p.name) + " " + VEK_BUILD_VERSION + "\n");

    auto unknown = vektest::RunProgram(p.path, {"--no-such-option"}, env);
    EXPECT_EQ(unknown.status, vek::cli::kExitUsage);
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.err,
              std::string(p.name) + ": unknown option --no-such-option\n\n" + help.out);
  }
  EXPECT_FALSE(std::filesystem::exists(home.path() / "log"));
}

}  // namespace
