#include "app/command_line.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

CommandLine Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "mossgate-bpm-checker");
  return ParseCommandLine(static_cast<int>(args.size()), args.data());
}

TEST(CommandLineTest, ActionsAndTheirPrecedence) {
  using Action = CommandLine::Action;
  struct Case {
    std::vector<const char*> args;
    Action action;
  };
  const Case cases[] = {
      {{}, Action::kWindow},
      {{"-platform", "offscreen", "--style=Fusion", "-reverse"}, Action::kWindow},  // Qt's own
      {{"positional"}, Action::kWindow},
      {{"--help"}, Action::kHelp},
      {{"-h"}, Action::kHelp},
      {{"--version"}, Action::kVersion},
      {{"--analyze", "a.wav", "--help"}, Action::kHelp},
      {{"--version", "--bogus"}, Action::kVersion},
      {{"--analyze", "a.wav", "b.flac"}, Action::kAnalyze},
      {{"--bogus"}, Action::kUnknownOption},
      {{"-x"}, Action::kUnknownOption},
      {{"-platform", "xcb", "--analyse"}, Action::kUnknownOption},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const char* a : c.args) joined += std::string(a) + " ";
    EXPECT_EQ(Parse(c.args).action, c.action) << joined;
  }
  EXPECT_EQ(Parse({"a.wav", "--analyze", "b.flac"}).files, (std::vector<std::string>{"a.wav", "b.flac"}));
  EXPECT_EQ(Parse({"-style", "Fusion", "--analyse"}).unknownOption, "--analyse");
}

// The built program, with no display at all: usage and version on standard
// output with status 0, an unknown option the usage on standard error and 2.
TEST(CommandLineTest, TheProgramAnswersWithoutADisplay) {
  const std::string dir = ::testing::TempDir();
  struct Case {
    const char* args;
    int status;
    const char* outHas;
    const char* errHas;
  };
  const Case cases[] = {{"--help", 0, "--analyze FILE...", ""},
                        {"--version", 0, "mossgate-bpm-checker 1.", ""},
                        {"--frobnicate", 2, "", "unknown option --frobnicate"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string out = dir + "/cli.out", err = dir + "/cli.err";
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= " MOSSGATE_APP_PATH " " +
                                std::string(c.args) + " >" + out + " 2>" + err;
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), c.status);
    auto read = [](const std::string& path) {
      std::ifstream in(path);
      std::stringstream text;
      text << in.rdbuf();
      return text.str();
    };
    const std::string stdoutText = read(out), stderrText = read(err);
    EXPECT_NE(stdoutText.find(c.outHas), std::string::npos) << stdoutText;
    EXPECT_NE(stderrText.find(c.errHas), std::string::npos) << stderrText;
    if (c.status == 2) {
      EXPECT_NE(stderrText.find("Usage:"), std::string::npos) << stderrText;
    } else {
      EXPECT_TRUE(stderrText.empty()) << stderrText;
    }
  }
}

}  // namespace
