// `--analyze` over a DJ's library: folders, several files at once with the
// lines in input order, JSON lines, progress only on a terminal.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "analysis/analyze_command.h"
#include "analysis/audio_files.h"
#include "support/drum_corpus.h"

namespace fs = std::filesystem;

namespace {

using testing::ContainsRegex;
using testing::HasSubstr;

// Renders short and long drum tracks once into a temporary directory tree, which the tests read
// through the command's parts: input expansion, the analysis run with its text or JSON lines, and
// finally the real executable. The tree is shared by the whole suite, so a test that adds or
// removes audio under `music` changes the file lists and counts the others expect. The line and
// progress formatting tests stand apart from it and work on hand-made reports and numbers.
class Library : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id in the name keeps test processes running at the same time out of each other's
    // trees.
    root_ = new fs::path(fs::temp_directory_path() / ("library_command_test." + std::to_string(getpid())));
    for (const char* dir : {"music/house", "music/breaks/old", "music/.hidden", "music/empty", "other"}) {
      fs::create_directories(*root_ / dir);
    }
    CorpusTrackSpec house = CorpusSpec("house_123.37");
    house.seconds = 12;
    const CorpusTrack short_track = RenderCorpusTrack(house);
    // Five times the length of the short track, so that with several workers the files given after
    // it can finish first.
    house.seconds = 60;
    const CorpusTrack long_track = RenderCorpusTrack(house);
    for (const char* name : {"music/house/b.wav", "music/house/A.WAV", "music/breaks/old/c.flac", "music/.hidden/d.wav",
                             "music/house/.e.wav", "other/f.wav"}) {
      // The comparison is case-sensitive, which is enough here: c.flac alone gets a format of its
      // own, and A.WAV passes 0 like the other wave files.
      const int format = fs::path(name).extension() == ".flac" ? SF_FORMAT_FLAC | SF_FORMAT_PCM_16 : 0;
      // WriteWav returns an error text, empty on success. A failed ASSERT leaves this function at
      // once, so the rest of the tree is then not written.
      ASSERT_EQ(WriteWav(Path(name), short_track.mono, house.rate, format), "");
    }
    ASSERT_EQ(WriteWav(Path("other/long.wav"), long_track.mono, house.rate), "");
    std::ofstream(Path("music/house/cover.jpg")) << "not sound\n";
    std::ofstream(Path("music/notes.txt")) << "not sound\n";
  }
  static void TearDownTestSuite() {
    // The tree goes before the pointer, since the path is still needed to find it.
    fs::remove_all(*root_);
    delete root_;
  }
  // Usable once SetUpTestSuite has set root_. The tests compare these full strings with the paths
  // in the output, so both must be built the same way.
  static std::string Path(const std::string& name) { return (*root_ / name).string(); }

  static fs::path* root_;
};

fs::path* Library::root_ = nullptr;

// A folder stands for its audio files, sorted, hidden ones and other files
// left out, after the paths before it and before those after it.
TEST_F(Library, FoldersExpandInPlaceInSortedOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> given;
    std::vector<std::pair<std::string, std::string>> expected;  // path, error
  };
  const std::string noAudio = kNoAudioFiles;
  // In the first case d.wav and .e.wav are left out, one for its hidden folder and one for its own
  // hidden name. A missing file passes through with no error at this stage; it is reported when it
  // is read.
  const Case cases[] = {
      {"folder",
       {Path("music")},
       {{Path("music/breaks/old/c.flac"), ""}, {Path("music/house/A.WAV"), ""}, {Path("music/house/b.wav"), ""}}},
      {"files and folders in the order given",
       {Path("other/f.wav"), Path("music/house"), Path("missing.wav")},
       {{Path("other/f.wav"), ""}, {Path("music/house/A.WAV"), ""}, {Path("music/house/b.wav"), ""}, {Path("missing.wav"), ""}}},
      {"a named file is taken whatever it is", {Path("music/notes.txt")}, {{Path("music/notes.txt"), ""}}},
      {"a folder without audio", {Path("music/empty")}, {{Path("music/empty"), noAudio}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, std::string>> got;
    for (const InputFile& f : ExpandInputs(c.given)) got.emplace_back(f.path, f.error);
    EXPECT_EQ(got, c.expected);
  }
}

// The last extension decides, in either case of letters: a.FLAC counts, a.wav.txt does not, and a
// bare "wav" has no extension at all.
TEST_F(Library, AudioFileNames) {
  struct Case {
    const char* name;
    bool audio;
  };
  for (const Case& c : {Case{"a.wav", true}, Case{"a.FLAC", true}, Case{"a.mp3", true}, Case{"a.ogg", true},
                        Case{"a.opus", true}, Case{"a.aiff", true}, Case{"a.aif", true}, Case{"a.au", true},
                        Case{"a.raw", false}, Case{"a.m4a", false}, Case{"a.jpg", false}, Case{"wav", false},
                        Case{"a.wav.txt", false}, Case{"a.", false}}) {
    EXPECT_EQ(IsAudioFileName(c.name), c.audio) << c.name;
  }
}

// The long track first: with two workers the short ones finish before it,
// and its line still comes first; the lines are those of one worker.
TEST_F(Library, LinesInInputOrderWhateverFinishesFirst) {
  const std::vector<std::string> paths = {Path("other/long.wav"), Path("music"), Path("missing.wav"), Path("other/f.wav")};
  std::ostringstream one, two, err;
  AnalyzeOptions options;
  options.jobs = 1;
  // The result is 1 because of missing.wav alone; the files after it are still analysed and get
  // their lines.
  EXPECT_EQ(RunAnalyzeCommand(paths, one, err, options), 1);
  options.jobs = 2;
  EXPECT_EQ(RunAnalyzeCommand(paths, two, err, options), 1);
  EXPECT_EQ(two.str(), one.str());
  // Both runs wrote to the same err, so this one check covers them both.
  EXPECT_EQ(err.str(), "");
  std::istringstream lines(two.str());
  std::vector<std::string> order;
  // The path is what stands before the first ": ", so the order can be compared without the
  // measured values.
  for (std::string line; std::getline(lines, line);) order.push_back(line.substr(0, line.find(": ")));
  EXPECT_EQ(order, (std::vector<std::string>{Path("other/long.wav"), Path("music/breaks/old/c.flac"),
                                             Path("music/house/A.WAV"), Path("music/house/b.wav"), Path("missing.wav"),
                                             Path("other/f.wav")}));
  // The track is rendered from the 123.37 BPM spec; leaving off the second decimal accepts
  // anything printed from 123.30 to 123.39.
  EXPECT_THAT(two.str(), HasSubstr(Path("other/long.wav") + ": 123.3"));
}

// f.wav is readable, so the failing result can come from the empty folder alone.
TEST_F(Library, AFolderWithoutAudioIsAFailure) {
  std::ostringstream out, err;
  EXPECT_EQ(RunAnalyzeCommand({Path("other/f.wav"), Path("music/empty")}, out, err), 1);
  EXPECT_THAT(out.str(), HasSubstr(Path("music/empty") + ": no audio files found\n"));
}

TEST_F(Library, JsonLinesOfTheProgram) {
  std::ostringstream out, err;
  AnalyzeOptions options;
  options.json = true;
  // 123.37 BPM lies below this range and is reported an octave up: 2 x 123.37 = 246.74, hence the
  // 246.73 or 246.74 accepted below.
  options.range = {130, 260};
  EXPECT_EQ(RunAnalyzeCommand({Path("other/f.wav"), Path("missing.wav")}, out, err, options), 1);
  EXPECT_THAT(out.str(), ContainsRegex("^\\{\"path\": \"" + Path("other/f.wav") +
                                       "\", \"bpm\": 246\\.7[34], \"confidence\": [01]\\.[0-9][0-9], "
                                       "\"first_beat_s\": 0\\.3[01][0-9], \"steady\": true\\}\n"));
  EXPECT_THAT(out.str(), HasSubstr("{\"path\": \"" + Path("missing.wav") +
                                   "\", \"error\": \"cannot read: No such file or directory\"}\n"));
}

// A steady result with values that show the rounding: confidence 0.934 prints as 0.93 and the
// first beat 0.5127 as 0.513. Its 62.5 BPM lies outside the range the lines are made with, so they
// must show 125.00.
FileReport Report(const std::string& path) {
  FileReport r;
  r.path = path;
  r.analysis.tempo.ok = true;
  r.analysis.tempo.bpm = 62.5;
  r.analysis.tempo.confidence = 0.934;
  r.analysis.tempo.firstBeatSec = 0.5127;
  return r;
}

// Every kind of line, as text and as JSON; paths that JSON must escape.
TEST(AnalyzeLines, TextAndJson) {
  struct Case {
    const char* name;
    FileReport report;
    const char* text;
    const char* json;
  };
  std::vector<Case> cases;
  cases.push_back({"steady", Report("a.wav"), "a.wav: 125.00 BPM, confidence 0.93, first beat at 0.513 s",
                   R"({"path": "a.wav", "bpm": 125.00, "confidence": 0.93, "first_beat_s": 0.513, "steady": true})"});
  {
    FileReport r = Report("b.wav");
    r.analysis.tempo.steady = false;
    r.analysis.tempo.sectionBeginSec = 15.24;
    r.analysis.tempo.sectionEndSec = 30;
    cases.push_back({"changing", r,
                     "b.wav: 125.00 BPM, confidence 0.93, first beat at 0.513 s; the tempo changes, this from 15.2 s to 30.0 s",
                     R"({"path": "b.wav", "bpm": 125.00, "confidence": 0.93, "first_beat_s": 0.513, "steady": false, )"
                     R"("steady_from_s": 15.2, "steady_to_s": 30.0})"});
  }
  {
    // Built without Report, so tempo.ok keeps its default and the line says no beat was found,
    // with the duration 12.04 rounded to 12.0.
    FileReport r;
    r.path = "c.wav";
    r.analysis.tempo.durationSec = 12.04;
    cases.push_back({"no beat", r, "c.wav: no beat found (12.0 s of audio)",
                     R"({"path": "c.wav", "error": "no beat found", "duration_s": 12.0})"});
  }
  {
    FileReport r;
    r.path = "d.txt";
    r.analysis.error = "Format not recognised";
    cases.push_back({"unreadable", r, "d.txt: cannot read: Format not recognised",
                     R"({"path": "d.txt", "error": "cannot read: Format not recognised"})"});
  }
  {
    // tagDue is what adds the tag part to a line; the cases before this one leave it unset and
    // show none.
    FileReport r = Report("e.mp3");
    r.tagDue = true;
    r.tag.written = true;
    cases.push_back({"tag written", r, "e.mp3: 125.00 BPM, confidence 0.93, first beat at 0.513 s; tag written",
                     R"({"path": "e.mp3", "bpm": 125.00, "confidence": 0.93, "first_beat_s": 0.513, "steady": true, )"
                     R"("tag": "tag written"})"});
    // The case above holds its own copy of the report, so r can be changed and used again.
    r.tag = {false, "the file is read-only"};
    cases.push_back({"tag failed", r,
                     "e.mp3: 125.00 BPM, confidence 0.93, first beat at 0.513 s; tag not written: the file is read-only",
                     R"({"path": "e.mp3", "bpm": 125.00, "confidence": 0.93, "first_beat_s": 0.513, "steady": true, )"
                     R"("tag": "tag not written: the file is read-only"})"});
    // With no write done and no error given, the reason comes from the confidence: 0.79 is under
    // the 0.80 a tag needs.
    r.analysis.tempo.confidence = 0.79;
    r.tag = {};
    cases.push_back({"not sure enough", r,
                     "e.mp3: 125.00 BPM, confidence 0.79, first beat at 0.513 s; tag not written: confidence 0.79 is below 0.80",
                     R"({"path": "e.mp3", "bpm": 125.00, "confidence": 0.79, "first_beat_s": 0.513, "steady": true, )"
                     R"("tag": "tag not written: confidence 0.79 is below 0.80"})"});
  }
  {
    FileReport r;
    r.path = "say \"hi\"\\\t\x01 caf\xc3\xa9 \xff\xc3 \xed\xa0\x80.wav";
    r.analysis.error = "x";
    cases.push_back({"escaped", r, "",
                     "{\"path\": \"say \\\"hi\\\"\\\\\\u0009\\u0001 caf\xc3\xa9 \xef\xbf\xbd\xef\xbf\xbd "
                     "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd.wav\", \"error\": \"cannot read: x\"}"});
  }
  const TempoRange range{100, 200};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A case with an empty text has its JSON line checked alone.
    if (*c.text) {
      EXPECT_EQ(TextLine(c.report, range), c.text);
    }
    EXPECT_EQ(JsonLine(c.report, range), c.json);
  }
}

TEST(AnalyzeProgress, Text) {
  struct Case {
    std::size_t done, total;
    double elapsed;
    const char* text;
  };
  // The time left is the mean time per finished file times the files to go: 34.4 / 25 x 75 = 103.2
  // s, shown as 1:43, and 2.5 x 2999 = 7497.5 s, shown as 2:04:58. With nothing done or nothing
  // left there is no estimate.
  for (const Case& c : {Case{0, 100, 0.2, "0/100 files, 0:00 elapsed"},
                        Case{25, 100, 34.4, "25/100 files, 0:34 elapsed, about 1:43 left"},
                        Case{1, 3000, 2.5, "1/3000 files, 0:03 elapsed, about 2:04:58 left"},
                        Case{7, 7, 61, "7/7 files, 1:01 elapsed"}}) {
    EXPECT_EQ(ProgressText(c.done, c.total, c.elapsed), c.text);
  }
}

// Asked for, the progress goes to the error stream and is wiped before each
// line and at the end; standard output holds the lines alone.
TEST_F(Library, ProgressOnlyOnTheErrorStream) {
  std::ostringstream out, err;
  AnalyzeOptions options;
  options.progress = true;
  EXPECT_EQ(RunAnalyzeCommand({Path("other/f.wav"), Path("music/house")}, out, err, options), 0);
  EXPECT_THAT(err.str(), HasSubstr("0/3 files, 0:00 elapsed"));
  // The elapsed time depends on the machine, so its form alone is checked.
  EXPECT_THAT(err.str(), ContainsRegex("3/3 files, [0-9]:[0-9][0-9] elapsed"));
  // Carriage return, then the terminal's erase to the end of the line: the last progress text is
  // wiped.
  EXPECT_THAT(err.str(), testing::EndsWith("\r\x1b[K"));
  const std::string lines = out.str();
  EXPECT_EQ(lines.find('\r'), std::string::npos);
  EXPECT_EQ(lines.find('\x1b'), std::string::npos);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3);
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  // Ends on 0, a pipe whose writers have all closed, and also on -1, which is how Linux reports a
  // terminal whose other side has closed.
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  return text;
}

// The real program: with its error stream on a terminal it shows progress
// there; without one it writes nothing to it. Standard output is a file
// both times and gets the same lines.
TEST_F(Library, TheProgramShowsProgressOnATerminalOnly) {
  // Outside `music`, so the output file is not in the folder being analysed.
  const std::string out = Path("out.txt");
  auto run = [&](bool terminal) {
    int master = -1;
    int errPipe[2] = {-1, -1};
    if (!terminal) {
      EXPECT_EQ(pipe(errPipe), 0);
    }
    // forkpty gives the child the new terminal as its standard streams. Standard output is then
    // moved to the file in both modes, which leaves the error stream as the difference between the
    // runs.
    const pid_t pid = terminal ? forkpty(&master, nullptr, nullptr, nullptr) : fork();
    if (pid == 0) {
      const int file = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(file, STDOUT_FILENO);
      if (!terminal) dup2(errPipe[1], STDERR_FILENO);
      execl(MOSSGATE_PROGRAM, MOSSGATE_PROGRAM, "--analyze", "--jobs", "2", Path("music").c_str(), nullptr);
      // Reached when execl fails. _exit ends the child without running the test program's own exit
      // handlers, and the 127 fails the status check in the parent.
      _exit(127);
    }
    // The parent's copy of the write end must be closed, or ReadAll would wait forever for the end
    // of the pipe.
    if (!terminal) close(errPipe[1]);
    // Read before waiting: a child that filled the pipe would block, and the parent would wait for
    // it in vain.
    const std::string err = ReadAll(terminal ? master : errPipe[0]);
    close(terminal ? master : errPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::ifstream in(out);
    std::stringstream lines;
    lines << in.rdbuf();
    return std::make_pair(lines.str(), err);
  };
  // The runs go one after the other because both write out.txt; each has read its lines back
  // before the next truncates the file.
  const auto [ttyOut, ttyErr] = run(true);
  const auto [pipeOut, pipeErr] = run(false);
  EXPECT_THAT(ttyErr, HasSubstr("3/3 files"));
  EXPECT_EQ(pipeErr, "");
  EXPECT_EQ(ttyOut, pipeOut);
  EXPECT_EQ(std::count(pipeOut.begin(), pipeOut.end(), '\n'), 3);
}

}  // namespace
