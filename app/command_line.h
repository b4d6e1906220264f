#pragma once
// What the command line asks for before any window opens: the usage, the
// version, a file analysis, or the window (Qt's own options are left to Qt).
// Pure: no Qt, the streams are passed in.
#include <ostream>
#include <string>
#include <vector>

struct CommandLine {
  enum class Action { kWindow, kHelp, kVersion, kAnalyze, kUnknownOption } action = Action::kWindow;
  std::vector<std::string> files;  // kAnalyze: every other argument
  std::string unknownOption;       // kUnknownOption: the first one
};

CommandLine ParseCommandLine(int argc, const char* const* argv);

// One line per option.
void PrintUsage(std::ostream& out);

// Does what needs no window. The exit status, or -1: open the window.
int RunCommandLine(const CommandLine& line, std::ostream& out, std::ostream& err);
