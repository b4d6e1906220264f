#pragma once
// What the command line asks for before any window opens: the usage, the
// version, a file analysis, or the window (Qt's own options are left to Qt).
// Pure: no Qt, the streams are passed in.
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "analysis/tempo_range.h"

struct CommandLine {
  enum class Action { kWindow, kHelp, kVersion, kAnalyze, kUnknownOption, kBadRange, kBadValue } action = Action::kWindow;
  std::vector<std::string> files;  // kAnalyze: every other argument (files and folders)
  std::string unknownOption;       // kUnknownOption: the first one
  // --range BOTTOM-TOP or --range=BOTTOM-TOP: this run's tempo range instead
  // of the stored one, for the analysis and the window alike.
  std::optional<TempoRange> range;
  std::string badRange;  // kBadRange: the value given, empty when none was
  // --jobs N (0: one per core), --format text|json, --write-tags: for --analyze.
  int jobs = 0;
  bool json = false;
  bool writeTags = false;
  std::string badValue;  // kBadValue: what is wrong, for the user
};

CommandLine ParseCommandLine(int argc, const char* const* argv);

// One line per option.
void PrintUsage(std::ostream& out);

// Does what needs no window. The exit status, or -1: open the window.
// `storedRange` is asked only when an analysis has no --range. `progress`:
// the analysis may draw its progress on `err` (it is a terminal).
int RunCommandLine(const CommandLine& line, std::ostream& out, std::ostream& err,
                   const std::function<TempoRange()>& storedRange = {}, bool progress = false);
