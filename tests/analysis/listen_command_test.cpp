// `--analyze`: reading files of several formats, one line per file, the exit
// status; and the real program doing it without a window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/child_process.h"
#include <sndfile.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "analysis/analyze_command.h"
#include "analysis/tempo_analysis.h"
#include "support/drum_corpus.h"

namespace {

using testing::ContainsRegex;
using testing::HasSubstr;

// Renders two corpus tracks once for the whole suite and writes them to a temporary folder, the
// house track in four formats, beside entries that are not sound files. The tests then go outward
// in layers: AnalyzeFile for the result of one file, RunAnalyzeCommand for its lines and exit
// status, and last the built program run through a shell. They only read the folder, so they can
// run in any order.
class AnalyzeFiles : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test runs going on at the same time out of each other's folder.
    folder_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                        ("listen_command_test." + std::to_string(getpid())));
    std::filesystem::create_directories(*folder_);
    CorpusTrackSpec recipe = CorpusSpec("house_123.37");
    recipe.seconds = 20;
    const CorpusTrack track = RenderCorpusTrack(recipe);
    // WriteWav returns an empty string on success. A failed ASSERT leaves this function at once,
    // so the later files are then not written.
    ASSERT_EQ(WriteWav(Path("house.wav"), track.mono, recipe.rate), "");
    ASSERT_EQ(WriteWav(Path("house.flac"), track.mono, recipe.rate, SF_FORMAT_FLAC | SF_FORMAT_PCM_16), "");
    ASSERT_EQ(WriteWav(Path("house.ogg"), track.mono, recipe.rate, SF_FORMAT_OGG | SF_FORMAT_VORBIS), "");
    ASSERT_EQ(WriteWav(Path("house.mp3"), track.mono, recipe.rate, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III), "");
    const CorpusTrack change = RenderCorpusTrack(CorpusSpec("change_124.00_126.00"));
    ASSERT_EQ(WriteWav(Path("change.wav"), change.mono, change.recipe.rate), "");
    std::ofstream(Path("notes.txt")) << "not a sound file\n";
    // Starts with the RIFF tag of a real WAV file but ends before any format data.
    std::ofstream(Path("tiny.wav")) << "RIFF\n";
    // A directory under a sound file's name, so the extension alone cannot decide what is
    // readable.
    std::filesystem::create_directories(Path("folder.wav"));
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*folder_);
    delete folder_;
  }
  static std::string Path(const std::string& name) { return (*folder_ / name).string(); }

  static std::filesystem::path* folder_;
};

std::filesystem::path* AnalyzeFiles::folder_ = nullptr;

TEST_F(AnalyzeFiles, ReadsWavFlacOggAndMp3) {
  for (const char* name : {"house.wav", "house.flac", "house.ogg", "house.mp3"}) {
    const FileTempoResult r = AnalyzeFile(Path(name));
    EXPECT_EQ(r.error, "") << name;
    EXPECT_NEAR(r.tempo.bpm, 123.37, 0.01) << name;
    // Also catches a format whose decoding shifts the audio: a 20 ms delay would give 0.3337 and
    // fail.
    EXPECT_NEAR(r.tempo.firstBeatSec, 0.3137, 0.010) << name;
  }
}

TEST_F(AnalyzeFiles, OneLinePerFileAndSuccessWhenAllAreRead) {
  std::ostringstream out, err;
  EXPECT_EQ(RunAnalyzeCommand({Path("house.wav"), Path("house.flac")}, out, err), 0);
  const std::string text = out.str();
  // The newline straight after the seconds matters: a steady track must not get the tempo change
  // clause.
  EXPECT_THAT(text, ContainsRegex("house\\.wav: 123\\.3[67] BPM, confidence [01]\\.[0-9][0-9], first beat at 0\\.3[01][0-9] s\n"));
  EXPECT_THAT(text, ContainsRegex("house\\.flac: 123\\.3[67] BPM"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  EXPECT_EQ(err.str(), "");
}

TEST_F(AnalyzeFiles, SaysWhenTheTempoChanges) {
  std::ostringstream out, err;
  EXPECT_EQ(RunAnalyzeCommand({Path("change.wav"), Path("house.wav")}, out, err), 0);
  // The tempo changes at 15 s of 30, so neither part is clearly longer and the later one, at 126,
  // is expected. The start may be reported from 15.0 to 19.9 s.
  EXPECT_THAT(out.str(), ContainsRegex("change\\.wav: 126\\.00 BPM, confidence [01]\\.[0-9][0-9], first beat at "
                                       "[0-9.]+ s; the tempo changes, this from 1[5-9]\\.[0-9] s to 30\\.0 s\n"));
  EXPECT_THAT(out.str(), ContainsRegex("house\\.wav: [0-9.]+ BPM, confidence [01]\\.[0-9][0-9], first beat at [0-9.]+ s\n"));
}

TEST_F(AnalyzeFiles, AnUnreadableFileSaysWhyAndTheOthersAreStillAnalysed) {
  std::ostringstream out, err;
  EXPECT_NE(RunAnalyzeCommand({Path("missing.wav"), Path("notes.txt"), Path("house.wav")}, out, err), 0);
  // Failures are expected on the normal output, in argument order, so each file keeps its own
  // line.
  std::istringstream lines(out.str());
  std::string missing, notes, house;
  std::getline(lines, missing);
  std::getline(lines, notes);
  std::getline(lines, house);
  EXPECT_THAT(missing, HasSubstr("missing.wav: cannot read: "));
  EXPECT_THAT(missing, HasSubstr("No such file"));
  EXPECT_THAT(notes, HasSubstr("notes.txt: cannot read: "));
  EXPECT_THAT(notes, ContainsRegex("[Ff]ormat"));
  EXPECT_THAT(house, HasSubstr("house.wav: 123.3"));
}

TEST_F(AnalyzeFiles, ReasonsForFilesThatAreNotSound) {
  struct Case {
    const char* name;
    const char* reason;
  };
  for (const Case& c : {Case{"missing.wav", "No such file"}, Case{"notes.txt", "Format not recognised"},
                        Case{"tiny.wav", "Format not recognised"}, Case{"folder.wav", "Is a directory"}}) {
    const FileTempoResult r = AnalyzeFile(Path(c.name));
    EXPECT_THAT(r.error, HasSubstr(c.reason)) << c.name;
    EXPECT_FALSE(r.tempo.ok) << c.name;
  }
}

TEST_F(AnalyzeFiles, NoFilesIsAUsageError) {
  std::ostringstream out, err;
  // Distinct from status 1, which the program test below expects when a file cannot be read.
  EXPECT_EQ(RunAnalyzeCommand({}, out, err), 2);
  EXPECT_THAT(err.str(), HasSubstr("usage"));
}

// The program itself, with no display to open: a window or any Qt object
// would make it fail.
TEST_F(AnalyzeFiles, TheProgramAnalysesWithoutAWindow) {
  // Naming xcb keeps Qt from choosing a platform that needs no display, which would hide a window
  // being made.
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb '" MOSSGATE_PROGRAM
                              "' --analyze '" + Path("house.wav") + "' '" + Path("missing.wav") + "' 2>&1";
  int status = -1;
  const std::string output = RunCommand(command, &status);
  EXPECT_EQ(status, 1) << output;
  EXPECT_THAT(output, HasSubstr("house.wav: 123.3"));
  EXPECT_THAT(output, HasSubstr("missing.wav: cannot read: "));

  const std::string good = "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb '" MOSSGATE_PROGRAM
                           "' --analyze '" + Path("house.ogg") + "' >/dev/null 2>&1";
  // std::system returns a wait status, not an exit code; zero still means a normal exit with
  // status 0.
  EXPECT_EQ(std::system(good.c_str()), 0);
}

}  // namespace
