/*
 * Sorts the command-line arguments into one CommandLine record, then carries out whatever that
 * record asks for that needs no window. ParseCommandLine reads the arguments once, keeps the first
 * complaint about a value, and settles on a single action only after the last argument, so the
 * order of the options does not decide which action wins. RunCommandLine switches on that action,
 * handing an analysis to RunAnalyzeCommand and printing the rest to the streams it is given.
 */
#include "app/command_line.h"

#include <algorithm>
#include <array>
#include <exception>
#include <string>
#include <string_view>

#include "analysis/analyze_command.h"

#ifndef MOSSGATE_VERSION
// A build that defines no version still compiles, and --version then prints "unknown".
#define MOSSGATE_VERSION "unknown"
#endif

namespace {

constexpr char kProgram[] = "mossgate-bpm-checker";

// The options Qt's application object takes itself, with one dash or two.
constexpr std::array<std::string_view, 30> kQtOptions = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
    "qwindowtitle", "reverse", "session", "style", "stylesheet", "widgetcount", "display", "geometry",
    "name", "title", "visual", "ncols", "cmap", "nograb", "dograb", "sync", "qmljsdebugger", "fn",
    "font", "bg", "background", "fg", "foreground", "btn"};

// Needs an argument of at least one character that starts with a dash, since a prefix is removed
// unconditionally; the caller checks this. Dashes and any "=value" are cut before the lookup, so
// "--style=fusion" is looked up as "style".
bool IsQtOption(std::string_view arg) {
  arg.remove_prefix(arg.rfind("--", 0) == 0 ? 2 : 1);
  arg = arg.substr(0, arg.find('='));
  return std::find(kQtOptions.begin(), kQtOptions.end(), arg) != kQtOptions.end() || arg == "button";
}

}  // namespace

// Precedence when several things apply: help, version, a bad range, another bad value, the
// analysis, then an unknown option or the window. Nothing is printed here; errors travel in the
// record.
CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  bool analyze = false, help = false, version = false, badRange = false;
  std::string_view analysisOption;  // the last option that only an analysis takes
  std::vector<std::string> others;
  // "--name VALUE" or "--name=VALUE": the value, never taken for a file.
  auto valueOf = [&](int& i, std::string_view name) -> std::optional<std::string_view> {
    const std::string_view arg(argv[i]);
    // `i` is the loop's own index, so taking the next argument also keeps the loop from seeing it
    // again, even if it starts with a dash. As the last argument the option has no value and
    // yields nullopt, whereas "--jobs=" yields an empty one.
    if (arg == name) return i + 1 < argc ? std::optional<std::string_view>(argv[++i]) : std::nullopt;
    return arg.substr(name.size() + 1);
  };
  auto is = [](std::string_view arg, std::string_view name) {
    // The character after the name must be '=', so "--jobsx" is not taken for --jobs.
    return arg == name || (arg.size() > name.size() && arg.rfind(name, 0) == 0 && arg[name.size()] == '=');
  };
  auto bad = [&](std::string message) {
    if (line.badValue.empty()) line.badValue = std::move(message);
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == "--analyze") {
      analyze = true;
    } else if (arg == "--write-tags") {
      line.writeTags = true;
      analysisOption = arg;
    } else if (is(arg, "--jobs")) {
      analysisOption = "--jobs";
      const std::optional<std::string_view> value = valueOf(i, "--jobs");
      int jobs = 0;
      const std::string text(value.value_or(""));
      std::size_t used = 0;
      try {
        jobs = std::stoi(text, &used);
      } catch (const std::exception&) {
        used = 0;
      }
      // A number must use up the whole text: "4x" stops at 1 of 2 characters. Text that is empty
      // or overflows an int makes stoi throw; for the empty one `used` and the size are both 0,
      // and it is `jobs < 1` that rejects it.
      if (!value || used != text.size() || jobs < 1 || jobs > 256) {
        bad(value ? "invalid --jobs " + text + ": give a whole number of workers from 1 to 256"
                  : "--jobs needs a value, e.g. --jobs 2");
      } else {
        line.jobs = jobs;
      }
    } else if (is(arg, "--format")) {
      analysisOption = "--format";
      const std::optional<std::string_view> value = valueOf(i, "--format");
      // A missing value compares unequal to both words and so reaches the error branch.
      if (value == "json" || value == "text") {
        line.json = value == "json";
      } else {
        bad(value ? "invalid --format " + std::string(*value) + ": give text or json" : "--format needs a value: text or json");
      }
    } else if (arg == "--range" || arg.rfind("--range=", 0) == 0) {
      // The value is the next argument, never a file: "--analyze --range 70-140 a.wav".
      const bool joined = arg != "--range";
      const bool given = joined || i + 1 < argc;
      const std::string_view value = joined ? arg.substr(8) : given ? std::string_view(argv[++i]) : std::string_view();
      // The last --range wins, but one bad value anywhere still makes the whole run a bad range.
      line.range = given ? ParseTempoRange(value) : std::nullopt;
      if (!line.range && !badRange) {
        badRange = true;
        line.badRange = std::string(value);
      }
    } else if (arg == "--help" || arg == "-h") {
      help = true;
    } else if (arg == "--version") {
      version = true;
    } else {
      others.emplace_back(arg);
    }
  }
  // Checked after the loop because --analyze may follow the options that depend on it. An earlier
  // value error keeps its place as the message.
  if (!analyze && !analysisOption.empty()) bad(std::string(analysisOption) + " goes with --analyze");
  if (help) {
    line.action = CommandLine::Action::kHelp;
  } else if (version) {
    line.action = CommandLine::Action::kVersion;
  } else if (badRange) {
    line.action = CommandLine::Action::kBadRange;
    // A good --range after a bad one would otherwise leave its range in the record.
    line.range.reset();
  } else if (!line.badValue.empty()) {
    line.action = CommandLine::Action::kBadValue;
  } else if (analyze) {
    line.action = CommandLine::Action::kAnalyze;
    line.files = std::move(others);
  } else {
    for (const std::string& arg : others) {
      // Words without a dash pass, which lets the value in "-style fusion" through to Qt; so does
      // a lone "-".
      if (arg.size() > 1 && arg[0] == '-' && !IsQtOption(arg)) {
        line.action = CommandLine::Action::kUnknownOption;
        line.unknownOption = arg;
        break;
      }
    }
  }
  return line;
}

void PrintUsage(std::ostream& out) {
  out << "Usage: " << kProgram << " [OPTION]\n"
      << "       " << kProgram << " --analyze [--jobs N] [--format json] [--write-tags] FILE|FOLDER...\n"
      << "       " << kProgram << " --range BOTTOM-TOP [--analyze FILE...]\n"
      << "A tempo checker for DJs: a metronome to match to the music by ear, by tapping or by listening.\n"
      << "\n"
      << "  --analyze FILE...  print each file's (and each folder's audio files') tempo, confidence and first beat\n"
      << "  --jobs N           analyse N files at once (default: one per core)\n"
      << "  --format text|json one line of text per file (default), or one JSON object per line\n"
      << "  --write-tags       write each tempo found with confidence 0.80 or more into the file's tag\n"
      << "  --range BOTTOM-TOP tempos found by listening or analysing lie in this range of whole BPM\n"
      << "                     (e.g. 70-140; 50 to 300; auto: as found) for this run, not the stored one\n"
      << "  --help             print this help and exit\n"
      << "  --version          print the version and exit\n"
      << "\n"
      << "Without an option it opens its window; Qt's own options (-platform, -style, ...) go to Qt.\n";
}

// Usage errors go to `err` with status 2; an analysis returns its own status.
int RunCommandLine(const CommandLine& line, std::ostream& out, std::ostream& err,
                   const std::function<TempoRange()>& storedRange, bool progress) {
  switch (line.action) {
    case CommandLine::Action::kHelp: PrintUsage(out); return 0;
    case CommandLine::Action::kVersion: out << kProgram << ' ' << MOSSGATE_VERSION << '\n'; return 0;
    case CommandLine::Action::kAnalyze: {
      AnalyzeOptions options;
      // An explicit "--range auto" is a set value and so overrides the stored range. Without a
      // callback the range is automatic.
      options.range = line.range ? *line.range : storedRange ? storedRange() : TempoRange{};
      options.jobs = line.jobs;
      options.json = line.json;
      options.writeTags = line.writeTags;
      options.progress = progress;
      return RunAnalyzeCommand(line.files, out, err, options);
    }
    case CommandLine::Action::kBadValue:
      err << kProgram << ": " << line.badValue << "\n";
      PrintUsage(err);
      return 2;
    case CommandLine::Action::kBadRange:
      // Both "--range" as the last argument and "--range=" arrive here with an empty value.
      if (line.badRange.empty()) {
        err << kProgram << ": --range needs a value, e.g. --range 70-140\n";
      } else {
        err << kProgram << ": invalid --range " << line.badRange << ": give BOTTOM-TOP in whole BPM, each from "
            << kTempoRangeLowest << " to " << kTempoRangeHighest << " and the bottom below the top (e.g. 70-140), or auto\n";
      }
      PrintUsage(err);
      return 2;
    case CommandLine::Action::kUnknownOption:
      err << kProgram << ": unknown option " << line.unknownOption << "\n";
      PrintUsage(err);
      return 2;
    case CommandLine::Action::kWindow: break;
  }
  return -1;
}
