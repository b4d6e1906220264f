/*
 * Checks how the program's arguments become an action with its options, and what carrying out that
 * action prints and returns. Where the parsed fields are enough, table rows go through Parse
 * alone; where status and messages matter, the parsed result goes on into RunCommandLine, with
 * string streams to catch the output. Two tests start the built program through a shell and read
 * back what it wrote from files. The analysis tests first write a click track of known tempo, so
 * the figure they look for is 120 BPM, or 120 halved or doubled into the range in force.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Puts a program name in front, as ParseCommandLine takes its arguments in the form main gets
// them. The list is taken by value, so a case's own arguments stay as written. Unlike main's argv
// it has no null pointer at its end, so the count is the one bound.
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
  // Help wins over an analysis even when it comes last, and version wins over an unknown option.
  // Without --analyze a plain word still opens the window. The last row shows that a Qt option and
  // its value do not hide a misspelt option after them.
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
  // A file given before --analyze counts as well, and the files keep their order on the line.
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
    // Both display variables are removed and the Qt platform is blanked, so nothing inherited from
    // the tester's session gives the program a screen. MOSSGATE_APP_PATH is a string literal,
    // joined to its neighbours by the compiler.
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= " MOSSGATE_APP_PATH " " +
                                std::string(c.args) + " >" + out + " 2>" + err;
    // This is a wait status, not the exit code: on Linux an exit with 2 arrives as 512.
    // WEXITSTATUS means something only once WIFEXITED holds, hence the ASSERT before it.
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
    // A run that succeeds must leave standard error empty, so even a stray warning about the
    // absent display fails the test.
    if (c.status == 2) {
      EXPECT_NE(stderrText.find("Usage:"), std::string::npos) << stderrText;
    } else {
      EXPECT_TRUE(stderrText.empty()) << stderrText;
    }
  }
}

// --range takes the next argument or the text after '=', never a file; a
// bad or missing value wins over everything but help and version.
TEST(CommandLineTest, RangeOption) {
  using Action = CommandLine::Action;
  struct Case {
    std::vector<const char*> args;
    Action action;
    // No value means --range was not given, while TempoRange{} is an explicit auto. The two must
    // stay apart: auto overrides a stored range, an absent option lets it apply.
    std::optional<TempoRange> range;
    std::vector<std::string> files;
    const char* badRange;
  };
  // Of two good ranges the last one counts (70-140, then 100-200, gives 100-200), but a good one
  // does not make up for a bad one before it. --range takes the next word whatever it looks like,
  // so "--range a.wav --analyze" is a bad range and not a file.
  const Case cases[] = {
      {{"--range", "70-140"}, Action::kWindow, TempoRange{70, 140}, {}, ""},
      {{"--range=90-180"}, Action::kWindow, TempoRange{90, 180}, {}, ""},
      {{"--range", "auto"}, Action::kWindow, TempoRange{}, {}, ""},
      {{"--analyze", "--range", "70-140", "a.wav"}, Action::kAnalyze, TempoRange{70, 140}, {"a.wav"}, ""},
      {{"a.wav", "--range=60-120", "--analyze", "b.wav"}, Action::kAnalyze, TempoRange{60, 120}, {"a.wav", "b.wav"}, ""},
      {{"--range", "70-140", "--range", "100-200"}, Action::kWindow, TempoRange{100, 200}, {}, ""},
      {{"--analyze", "a.wav"}, Action::kAnalyze, std::nullopt, {"a.wav"}, ""},
      {{"--range", "140-70", "--analyze", "a.wav"}, Action::kBadRange, std::nullopt, {}, "140-70"},
      {{"--range", "20-40"}, Action::kBadRange, std::nullopt, {}, "20-40"},
      {{"--range=fast"}, Action::kBadRange, std::nullopt, {}, "fast"},
      {{"--range", "a.wav", "--analyze"}, Action::kBadRange, std::nullopt, {}, "a.wav"},
      {{"--range", "bad", "--range", "70-140"}, Action::kBadRange, std::nullopt, {}, "bad"},
      {{"--range"}, Action::kBadRange, std::nullopt, {}, ""},
      {{"--range="}, Action::kBadRange, std::nullopt, {}, ""},
      {{"-platform", "offscreen", "--range", "80-160", "-reverse"}, Action::kWindow, TempoRange{80, 160}, {}, ""},
      {{"--range", "70-140", "--bogus"}, Action::kUnknownOption, TempoRange{70, 140}, {}, ""},
      {{"--range", "bad", "--help"}, Action::kHelp, std::nullopt, {}, ""},
      {{"--range", "bad", "--version"}, Action::kVersion, std::nullopt, {}, ""},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const char* a : c.args) joined += std::string(a) + " ";
    SCOPED_TRACE(joined);
    const CommandLine line = Parse(c.args);
    EXPECT_EQ(line.action, c.action);
    // A bad range is compared by its text alone, and help and version by the action alone. The
    // range and files in those rows are therefore placeholders and say nothing about what the
    // parser leaves there.
    if (c.action == Action::kBadRange) {
      EXPECT_EQ(line.badRange, c.badRange);
    } else if (c.action != Action::kHelp && c.action != Action::kVersion) {
      EXPECT_EQ(line.range, c.range);
      EXPECT_EQ(line.files, c.files);
    }
  }
}

// --jobs, --format and --write-tags: values as --range takes them, never a
// file; a bad one, or one without --analyze, wins over the analysis.
TEST(CommandLineTest, AnalysisOptions) {
  using Action = CommandLine::Action;
  struct Case {
    std::vector<const char*> args;
    Action action;
    // 0 is what the parser leaves when --jobs is not given; a 0 typed by the user is refused.
    int jobs;
    bool json;
    bool writeTags;
    std::vector<std::string> files;
    const char* says;  // kBadValue: part of the message
  };
  // The whole value has to be a number, so 2x is refused rather than read as 2. Of two formats the
  // last counts, so json followed by text ends with json false. Option names must match in full:
  // --jobsx is not --jobs with a value, and after --analyze it is taken as a file.
  const Case cases[] = {
      {{"--analyze", "music"}, Action::kAnalyze, 0, false, false, {"music"}, ""},
      {{"--analyze", "--jobs", "3", "a.wav", "music"}, Action::kAnalyze, 3, false, false, {"a.wav", "music"}, ""},
      {{"--jobs=1", "--analyze", "a.wav"}, Action::kAnalyze, 1, false, false, {"a.wav"}, ""},
      {{"--analyze", "--format", "json", "a.wav"}, Action::kAnalyze, 0, true, false, {"a.wav"}, ""},
      {{"--analyze", "--format=json", "--format=text", "a.wav"}, Action::kAnalyze, 0, false, false, {"a.wav"}, ""},
      {{"--write-tags", "--analyze", "a.wav", "--range", "70-140"}, Action::kAnalyze, 0, false, true, {"a.wav"}, ""},
      {{"--analyze", "--jobs", "0", "a.wav"}, Action::kBadValue, 0, false, false, {}, "invalid --jobs 0"},
      {{"--analyze", "--jobs", "two", "a.wav"}, Action::kBadValue, 0, false, false, {}, "invalid --jobs two"},
      {{"--analyze", "--jobs=2x", "a.wav"}, Action::kBadValue, 0, false, false, {}, "invalid --jobs 2x"},
      {{"--analyze", "a.wav", "--jobs"}, Action::kBadValue, 0, false, false, {}, "--jobs needs a value"},
      {{"--analyze", "--format", "xml", "a.wav"}, Action::kBadValue, 0, false, false, {}, "invalid --format xml"},
      {{"--analyze", "--format"}, Action::kBadValue, 0, false, false, {}, "--format needs a value"},
      {{"--write-tags"}, Action::kBadValue, 0, false, true, {}, "--write-tags goes with --analyze"},
      {{"--jobs", "2", "a.wav"}, Action::kBadValue, 2, false, false, {}, "--jobs goes with --analyze"},
      {{"--analyze", "--jobs", "0", "--help"}, Action::kHelp, 0, false, false, {}, ""},
      {{"--analyze", "--jobsx", "a.wav"}, Action::kAnalyze, 0, false, false, {"--jobsx", "a.wav"}, ""},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const char* a : c.args) joined += std::string(a) + " ";
    SCOPED_TRACE(joined);
    const CommandLine line = Parse(c.args);
    EXPECT_EQ(line.action, c.action);
    // Bad values are also run, since the message has to reach the error stream together with the
    // usage. The jobs, json, writeTags and files of these rows are not compared.
    if (c.action == Action::kBadValue) {
      EXPECT_NE(line.badValue.find(c.says), std::string::npos) << line.badValue;
      std::ostringstream out, err;
      EXPECT_EQ(RunCommandLine(line, out, err), 2);
      EXPECT_NE(err.str().find(c.says), std::string::npos) << err.str();
      EXPECT_NE(err.str().find("Usage:"), std::string::npos);
      EXPECT_TRUE(out.str().empty());
    } else if (c.action == Action::kAnalyze) {
      EXPECT_EQ(line.jobs, c.jobs);
      EXPECT_EQ(line.json, c.json);
      EXPECT_EQ(line.writeTags, c.writeTags);
      EXPECT_EQ(line.files, c.files);
    }
  }
}

TEST(CommandLineTest, ABadRangeSaysWhatIsExpectedAndEndsWithStatus2) {
  struct Case {
    std::vector<const char*> args;
    const char* says;
  };
  // 140-70 is refused for its order alone, as both ends lie between 50 and 300.
  const Case cases[] = {
      {{"--range", "140-70", "--analyze", "a.wav"}, "invalid --range 140-70: give BOTTOM-TOP in whole BPM, each from 50 to 300"},
      {{"--range"}, "--range needs a value"},
  };
  for (const Case& c : cases) {
    std::ostringstream out, err;
    bool asked = false;
    // The last argument is the callback that supplies the stored range; here it records that it
    // was called. The status of 2 must be reached without it.
    EXPECT_EQ(RunCommandLine(Parse(c.args), out, err, [&] {
                asked = true;
                return TempoRange{};
              }),
              2);
    EXPECT_NE(err.str().find(c.says), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("Usage:"), std::string::npos) << err.str();
    EXPECT_TRUE(out.str().empty());
    EXPECT_FALSE(asked) << "no settings are read for a run that does not happen";
  }
}

// A steady 120 BPM click track, 16-bit mono WAV: as plain as music gets.
void WriteClickTrack(const std::string& path) {
  constexpr int kRate = 22050, kSeconds = 16;
  // 352800 samples of silence, into which the clicks are written.
  std::vector<std::int16_t> samples(kRate * kSeconds, 0);
  for (int beat = 0; beat < kSeconds * 2; ++beat) {
    // Beats lie 11025 samples, half a second, apart, after a lead-in of a quarter of a second:
    // beat 0 starts at 5512, beat 1 at 16537. The last, beat 31, starts at 347287 and its 441
    // samples end well before the buffer does.
    const int at = beat * kRate / 2 + kRate / 4;
    // A click lasts 20 ms, a tone of about 1750 Hz that falls to roughly a hundredth of its height
    // by the end, so it stops without a second audible edge.
    for (int i = 0; i < kRate / 50; ++i) {
      samples[at + i] = static_cast<std::int16_t>(20000 * std::exp(-i / 100.0) * std::sin(i * 0.5));
    }
  }
  // Both helpers write the bytes in the machine's own order, which is the order WAV wants on a
  // little-endian host.
  auto u32 = [](std::ofstream& f, std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [](std::ofstream& f, std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  // Closed, and so fully written, when the function returns; callers analyse the file right after.
  std::ofstream f(path, std::ios::binary);
  const auto bytes = static_cast<std::uint32_t>(samples.size() * 2);
  f.write("RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 36 bytes of remaining header plus 705600 of
  // samples.
  u32(f, 36 + bytes);
  f.write("WAVEfmt ", 8);
  // A 16-byte format chunk: PCM, one channel, the rate, 44100 bytes a second, 2 bytes a frame, 16
  // bits a sample. Changing the sample type or the channels means changing these together.
  u32(f, 16);
  u16(f, 1);
  u16(f, 1);
  u32(f, kRate);
  u32(f, kRate * 2);
  u16(f, 2);
  u16(f, 16);
  f.write("data", 4);
  u32(f, bytes);
  f.write(reinterpret_cast<const char*>(samples.data()), bytes);
}

// The options reach the analysis: JSON lines, and on one worker or two.
TEST(CommandLineTest, AnalysisOptionsReachTheAnalysis) {
  const std::string track = ::testing::TempDir() + "/clicks_options_120.wav";
  WriteClickTrack(track);
  for (const char* jobs : {"1", "2"}) {
    std::ostringstream out, err;
    // The same track is given twice, so two equal lines are expected and the check does not depend
    // on which worker finishes first.
    EXPECT_EQ(RunCommandLine(Parse({"--analyze", "--jobs", jobs, "--format", "json", track.c_str(), track.c_str()}), out, err), 0);
    const std::string line = "{\"path\": \"" + track + "\", \"bpm\": 120.00, ";
    EXPECT_EQ(out.str().find(line), 0u) << out.str();
    EXPECT_NE(out.str().find("\n" + line), std::string::npos) << out.str();
  }
}

// The analysis reports within the range: --range first, else the stored one
// (asked only then), else as found.
TEST(CommandLineTest, AnalysisReportsWithinTheRange) {
  const std::string track = ::testing::TempDir() + "/clicks_120.wav";
  WriteClickTrack(track);
  struct Case {
    const char* name;
    std::vector<const char*> range;
    std::optional<TempoRange> stored;  // empty: no stored range to ask for
    const char* bpm;
    bool storedAsked;
  };
  // The tempo moves by octaves into the range: 120 is halved to 60 for 50-90, doubled to 240 for
  // 150-300, and left alone for 100-200, where it already lies.
  const Case cases[] = {
      {"AsFound", {}, std::nullopt, ": 120.00 BPM", false},
      {"StoredAutomatic", {}, TempoRange{}, ": 120.00 BPM", true},
      {"Stored", {}, TempoRange{50, 90}, ": 60.00 BPM", true},
      {"OptionOverStored", {"--range", "150-300"}, TempoRange{50, 90}, ": 240.00 BPM", false},
      {"AutoOverStored", {"--range=auto"}, TempoRange{50, 90}, ": 120.00 BPM", false},
      {"AlreadyInside", {"--range", "100-200"}, std::nullopt, ": 120.00 BPM", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const char*> args = c.range;
    args.push_back("--analyze");
    args.push_back(track.c_str());
    bool asked = false;
    // Stays an empty function when the case has no stored range, so RunCommandLine has to test it
    // before calling.
    std::function<TempoRange()> stored;
    if (c.stored) {
      stored = [&] {
        asked = true;
        return *c.stored;
      };
    }
    std::ostringstream out, err;
    EXPECT_EQ(RunCommandLine(Parse(args), out, err, stored), 0) << err.str();
    EXPECT_NE(out.str().find(c.bpm), std::string::npos) << out.str();
    EXPECT_EQ(asked, c.storedAsked);
  }
}

// The built program reads the stored range from the user's settings file
// (a bad one is no range at all) and leaves the file as it was.
TEST(CommandLineTest, TheProgramAnalysesInTheStoredRange) {
  const std::filesystem::path root = std::filesystem::path(::testing::TempDir()) / "range_home";
  const std::string track = (root / "clicks_120.wav").string();
  // Has to come before the track is written, as opening a file for writing does not create its
  // folder.
  std::filesystem::create_directories(root / "Nodrek");
  WriteClickTrack(track);
  struct Case {
    const char* stored;  // the settings file's entry line
    const char* option;
    int status;
    const char* outHas;
    const char* errHas;
  };
  // A bad range is judged by where it comes from. In the settings it is ignored and the tempo is
  // reported as found, with status 0; on the command line, as with 45-90, whose bottom is under
  // 50, it ends the run with status 2.
  const Case cases[] = {
      {"TempoRange=50-90", "", 0, ": 60.00 BPM", ""},
      {"TempoRange=150-300", "", 0, ": 240.00 BPM", ""},
      {"TempoRange=50-90", "--range 100-200", 0, ": 120.00 BPM", ""},
      {"TempoRange=banana", "", 0, ": 120.00 BPM", ""},
      {"TempoRange=90-45", "", 0, ": 120.00 BPM", ""},
      {"MidiVolume=7", "", 0, ": 120.00 BPM", ""},
      {"TempoRange=50-90", "--range 45-90", 2, "", "invalid --range 45-90"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + " " + c.option);
    const std::string settings = std::string("[Recorder]\n") + c.stored + "\n";
    const std::filesystem::path file = root / "Nodrek" / "Mossgate.conf";
    // The temporary stream closes at the end of this statement, so the settings are on disk before
    // the program starts.
    std::ofstream(file) << settings;
    const std::string out = (root / "out").string(), err = (root / "err").string();
    // XDG_CONFIG_HOME points into the test's folder, which keeps the tester's own settings out of
    // the run. The paths are quoted for the shell but the option is not, so that "--range 100-200"
    // splits into two arguments.
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= XDG_CONFIG_HOME='" +
                                root.string() + "' " MOSSGATE_APP_PATH " " + c.option + " --analyze '" + track +
                                "' >" + out + " 2>" + err;
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), c.status);
    auto read = [](const std::filesystem::path& path) {
      std::ifstream in(path);
      std::stringstream text;
      text << in.rdbuf();
      return text.str();
    };
    EXPECT_NE(read(out).find(c.outHas), std::string::npos) << read(out);
    EXPECT_NE(read(err).find(c.errHas), std::string::npos) << read(err);
    EXPECT_EQ(read(file), settings) << "reading the range must not touch the settings";
  }
}

}  // namespace

