// `--write-tags`: the tempo in each format's own tag, the other tags and the
// audio kept, and the original untouched whenever writing cannot finish.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/child_process.h"
#include <sndfile.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "analysis/analyze_command.h"
#include "analysis/tempo_tag.h"
#include "support/drum_corpus.h"

namespace fs = std::filesystem;

namespace {

using testing::HasSubstr;

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The decoded audio, for the formats libsndfile reads; empty for the others.
std::vector<float> Audio(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return {};
  std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_float(f, samples.data(), info.frames);
  sf_close(f);
  return samples;
}

std::string Property(const std::string& path, const char* key) {
  TagLib::FileRef f(path.c_str());
  if (f.isNull()) return "<unreadable>";
  const TagLib::StringList values = f.file()->properties()[key];
  return values.isEmpty() ? "" : values.front().to8Bit(true);
}

int LengthMs(const std::string& path) {
  TagLib::FileRef f(path.c_str());
  return f.isNull() || !f.audioProperties() ? -1 : f.audioProperties()->lengthInMilliseconds();
}

// Files that a step left behind in the folder besides those named.
std::vector<std::string> Leftovers(const fs::path& dir, const std::vector<std::string>& expected) {
  std::vector<std::string> extra;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) extra.push_back(name);
  }
  return extra;
}

class TempoTags : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::temp_directory_path() / ("tempo_tag_test." + std::to_string(getpid())));
    fs::create_directories(*dir_);
    CorpusTrackSpec recipe = CorpusSpec("house_123.37");
    recipe.seconds = 20;
    ASSERT_EQ(WriteWav(Source("house.wav"), RenderCorpusTrack(recipe).mono, recipe.rate), "");
    // Played loosely: a tempo, but not a sure one.
    CorpusTrackSpec loose = CorpusSpec("breakbeat_136.25");
    loose.seconds = 20;
    ASSERT_EQ(WriteWav(Source("loose.wav"), RenderCorpusTrack(loose).mono, loose.rate), "");
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }
  static std::string Source(const std::string& name) { return (*dir_ / name).string(); }

  // A fresh folder holding `name`, encoded from a source by ffmpeg; with
  // `tags`, a title, an artist and an earlier tempo of 99 written by TagLib.
  std::string Make(const std::string& name, const std::string& codec, bool tags, const char* source = "house.wav") {
    folder_ = *dir_ / (testing::UnitTest::GetInstance()->current_test_info()->name() + std::to_string(made_++));
    fs::create_directories(folder_);
    const std::string path = (folder_ / name).string();
    const std::string command = "ffmpeg -nostdin -loglevel error -y -i '" + Source(source) + "' -map_metadata -1 " +
                                codec + " '" + path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    if (tags) {
      TagLib::FileRef f(path.c_str());
      EXPECT_FALSE(f.isNull()) << path;
      if (f.isNull()) return path;
      TagLib::PropertyMap map = f.file()->properties();
      map.replace("TITLE", TagLib::String("Night Bus", TagLib::String::UTF8));
      map.replace("ARTIST", TagLib::String("Mossgate", TagLib::String::UTF8));
      map.replace("BPM", TagLib::String("99"));
      f.file()->setProperties(map);
      EXPECT_TRUE(f.save()) << path;
    }
    return path;
  }

  static fs::path* dir_;
  fs::path folder_;
  int made_ = 0;
};

fs::path* TempoTags::dir_ = nullptr;

struct FormatCase {
  const char* name;
  const char* codec;
  const char* written;  // what a DJ program reads back
  bool sndfileReads;    // its samples can be compared
};

// Each format, as a file without tags and as one with a title, an artist
// and an earlier tempo: the tempo is the new one, the rest as it was, the
// audio the same sample for sample, the permissions kept.
TEST_F(TempoTags, EachFormatGetsTheTempoAndKeepsEverythingElse) {
  const FormatCase cases[] = {
      {"t.mp3", "-c:a libmp3lame -b:a 128k", "123.37", true}, {"t.flac", "-c:a flac", "123.37", true},
      {"t.ogg", "-c:a libvorbis", "123.37", true},             {"t.opus", "-c:a libopus", "123.37", true},
      {"t.m4a", "-c:a aac -b:a 128k", "123", false},           {"t.wav", "-c:a pcm_s16le", "123.37", true},
      {"t.aiff", "-c:a pcm_s16be", "123.37", true},
  };
  for (const FormatCase& c : cases) {
    for (const bool tagged : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (tagged ? " with tags" : " without tags"));
      const std::string path = Make(c.name, c.codec, tagged);
      ASSERT_EQ(chmod(path.c_str(), 0640), 0);
      EXPECT_EQ(ReadTempoTag(path), tagged ? "99" : "");
      const std::vector<float> audio = Audio(path);
      EXPECT_EQ(audio.empty(), !c.sndfileReads);
      const int length = LengthMs(path);
      EXPECT_GT(length, 19000);
      const TagWriteResult r = WriteTempoTag(path, 123.37);
      EXPECT_TRUE(r.written) << r.reason;
      EXPECT_EQ(ReadTempoTag(path), c.written);
      EXPECT_EQ(Property(path, "TITLE"), tagged ? "Night Bus" : "");
      EXPECT_EQ(Property(path, "ARTIST"), tagged ? "Mossgate" : "");
      EXPECT_EQ(Audio(path), audio);
      EXPECT_EQ(LengthMs(path), length);
      struct stat st {};
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0640u);
      EXPECT_THAT(Leftovers(folder_, {c.name}), testing::IsEmpty());
    }
  }
}

TEST_F(TempoTags, AFormatWithoutATempoTagIsLeftAlone) {
  const std::string path = Make("t.au", "-c:a pcm_s16be", false);
  const std::string before = Bytes(path);
  const TagWriteResult r = WriteTempoTag(path, 123.37);
  EXPECT_FALSE(r.written);
  EXPECT_THAT(r.reason, HasSubstr("no tempo tag"));
  EXPECT_TRUE(Bytes(path) == before) << "the file changed";
}

// Through a link the file it points to gets the tag; the link stays.
TEST_F(TempoTags, ALinkedFileIsWrittenAndTheLinkKept) {
  const std::string path = Make("t.flac", "-c:a flac", true);
  const std::string link = (folder_ / "link.flac").string();
  fs::create_symlink(path, link);
  EXPECT_TRUE(WriteTempoTag(link, 128).written);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadTempoTag(path), "128.00");
}

// A read-only file and one with a second name get a reason and stay as
// they were; nothing is left beside them.
TEST_F(TempoTags, FilesThatMustNotBeReplacedAreUntouched) {
  {
    const std::string path = Make("ro.mp3", "-c:a libmp3lame", true);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    const std::string before = Bytes(path);
    const TagWriteResult r = WriteTempoTag(path, 123.37);
    EXPECT_FALSE(r.written);
    EXPECT_THAT(r.reason, HasSubstr("read-only"));
    EXPECT_TRUE(Bytes(path) == before) << "the file changed";
    EXPECT_THAT(Leftovers(folder_, {"ro.mp3"}), testing::IsEmpty());
  }
  {
    const std::string path = Make("linked.wav", "-c:a pcm_s16le", true);
    fs::create_hard_link(path, folder_ / "second.wav");
    const std::string before = Bytes(path);
    const TagWriteResult r = WriteTempoTag(path, 123.37);
    EXPECT_FALSE(r.written);
    EXPECT_THAT(r.reason, HasSubstr("hard links"));
    EXPECT_TRUE(Bytes(path) == before) << "the file changed";
  }
}

// The program under a file size limit, as on a disk that fills up: once
// while it copies the file, once while the tag grows the copy. The
// original stays as it was, no copy is left, and the line says so.
TEST_F(TempoTags, ADiskThatFillsUpLeavesTheOriginal) {
  struct Case {
    const char* name;
    const char* codec;
    bool whileCopying;
  };
  // Without an ID3 tag (and its padding) the new tag must make the file longer.
  const char* mp3 = "-c:a libmp3lame -b:a 128k -id3v2_version 0";
  for (const Case& c : {Case{"full.mp3", mp3, true}, Case{"full.mp3", mp3, false}, Case{"full.wav", "-c:a pcm_s16le", false}}) {
    SCOPED_TRACE(std::string(c.name) + (c.whileCopying ? " while copying" : " while tagging"));
    const std::string path = Make(c.name, c.codec, false);
    const std::string before = Bytes(path);
    const std::size_t limit = c.whileCopying ? before.size() / 2 : before.size();
    const std::string command = "prlimit --fsize=" + std::to_string(limit) + " '" MOSSGATE_PROGRAM
                                "' --analyze --write-tags '" + path + "' 2>&1";
    int status = -1;
    const std::string output = RunCommand(command, &status);
    EXPECT_EQ(status, 1) << output;
    EXPECT_THAT(output, HasSubstr("; tag not written: "));
    EXPECT_TRUE(Bytes(path) == before) << "the file changed";
    EXPECT_EQ(ReadTempoTag(path), "");
    EXPECT_THAT(Leftovers(folder_, {c.name}), testing::IsEmpty());
  }
}

// Only a sure tempo goes into a tag; an unsure one is reported and the file
// left alone, which is no failure.
TEST_F(TempoTags, OnlyASureTempoIsWritten) {
  const std::string sure = Make("sure.flac", "-c:a flac", true);
  const std::string unsure = (folder_ / "unsure.flac").string();
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -i '" + Source("loose.wav") + "' -c:a flac '" + unsure + "'").c_str()), 0);
  const std::string before = Bytes(unsure);
  std::ostringstream out, err;
  AnalyzeOptions options;
  options.writeTags = true;
  options.range = {70, 140};
  EXPECT_EQ(RunAnalyzeCommand({folder_.string()}, out, err, options), 0) << out.str();
  EXPECT_THAT(out.str(), HasSubstr("sure.flac: 123.3"));
  EXPECT_THAT(out.str(), testing::ContainsRegex("sure\\.flac: [^\n]*; tag written\n"));
  EXPECT_THAT(out.str(), testing::ContainsRegex("unsure\\.flac: 136\\.2[0-9] BPM[^\n]*; tag not written: confidence 0\\.[0-7][0-9] is below 0\\.80\n"));
  EXPECT_EQ(ReadTempoTag(sure).substr(0, 5), "123.3");
  EXPECT_TRUE(Bytes(unsure) == before) << "the file changed";
}

// Without --write-tags the analysis opens no file for writing, creates
// none and changes none: the folder sees no such event.
TEST_F(TempoTags, WithoutWriteTagsNothingIsWritten) {
  const std::string path = Make("quiet.mp3", "-c:a libmp3lame", true);
  Make("quiet.wav", "-c:a pcm_s16le", true);
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  for (const fs::path& dir : {folder_, fs::path(path).parent_path()}) {
    ASSERT_GE(inotify_add_watch(watch, dir.c_str(), IN_CLOSE_WRITE | IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE), 0);
  }
  std::ostringstream out, err;
  EXPECT_EQ(RunAnalyzeCommand({folder_.string(), path}, out, err), 0) << out.str();
  EXPECT_THAT(out.str(), HasSubstr("quiet.wav: 123.3"));
  char events[4096];
  EXPECT_EQ(read(watch, events, sizeof events), -1) << "the folder saw a write";
  close(watch);
}

}  // namespace
