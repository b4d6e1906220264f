/*
 * Runs CWinApp's profile calls against an INI file in a temporary configuration folder. Tests
 * plant a file or write one through the application object, then compare what the calls return
 * with the file's raw bytes or with what QSettings reads from it. Tables of cases cover number
 * formats, unreadable values and damaged files; further tests cover folders that refuse a write
 * and two processes writing at once. The rule behind them is that a failed write returns false and
 * leaves what was stored as it was, and that each access goes by the file's present contents.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSettings>
#include <QString>
#include <climits>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "framework/win_app.h"
#include "support/damaged_stores.h"
#include "support/temp_config_home.h"

// POSIX leaves this declaration to the program; SpawnWriter hands the environment on to its
// children.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// No table below stores this number, so reading it back proves that the default was used.
constexpr int kUnlikelyDefault = 12345;

// The home is declared before the application object, so the temporary folder is in place first
// and is removed last. The registry key is set in the constructor body because profile calls do
// nothing without it.
class ProfileStoreTest : public testing::Test {
 protected:
  ProfileStoreTest() { app.SetRegistryKey("Nodrek"); }

  UINT ReadDevice() { return app.GetProfileInt("Recorder", "MidiDevice", kUnlikelyDefault); }

  TempConfigHome home;
  CWinApp app;
};

TEST_F(ProfileStoreTest, TheOneApplicationObjectIsNamedByItsTitle) {
  EXPECT_EQ(AfxGetApp(), &app);
  EXPECT_STREQ(app.m_pszAppName, "Mossgate");
  EXPECT_EQ(app.m_pMainWnd, nullptr);
}

TEST_F(ProfileStoreTest, EmptyStoreReadsDefaultsAndTheReadCreatesTheFolderOnly) {
  // The default is passed as an int and returned as a UINT, so -1 comes back as 4294967295.
  EXPECT_EQ(app.GetProfileInt("Recorder", "MidiDevice", -1), 0xFFFFFFFFu);
  EXPECT_EQ(app.GetProfileInt("Recorder", "MidiInstrument", 37), 37u);
  EXPECT_EQ(app.GetProfileInt("Recorder", "MidiVolume", -1), 0xFFFFFFFFu);
  EXPECT_TRUE(fs::is_directory(home.StoreFolder()));
  EXPECT_FALSE(fs::exists(home.StoreFile()));
}

// An int is stored as the unsigned number with the same 32 bits: -1 becomes 4294967295 and INT_MIN
// becomes 2147483648. Reading gives that unsigned number back.
struct RoundTrip {
  int written;
  UINT read;
  const char* stored;  // the line in the file
};

// GoogleTest finds this overload by argument type and prints the case with it instead of dumping
// its bytes.
void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.written; }

class ProfileRoundTripTest : public ProfileStoreTest,
                             public testing::WithParamInterface<RoundTrip> {};

TEST_P(ProfileRoundTripTest, ReadsBackAndIsStoredAsUnsignedDecimal) {
  ASSERT_TRUE(app.WriteProfileInt("Recorder", "MidiDevice", GetParam().written));
  EXPECT_EQ(ReadDevice(), GetParam().read);
  // The newlines on both sides pin the whole line: a stored 370 would not pass for 37.
  EXPECT_NE(home.ReadStore().find(std::string("\nMidiDevice=") + GetParam().stored + "\n"),
            std::string::npos)
      << home.ReadStore();
}

INSTANTIATE_TEST_SUITE_P(
    Values, ProfileRoundTripTest,
    testing::Values(RoundTrip{0, 0, "0"}, RoundTrip{37, 37, "37"},
                    RoundTrip{static_cast<int>(0xFFFFFFFFu), 0xFFFFFFFFu, "4294967295"},
                    RoundTrip{-1, 0xFFFFFFFFu, "4294967295"},
                    RoundTrip{INT_MIN, 0x80000000u, "2147483648"},
                    RoundTrip{INT_MAX, 0x7FFFFFFFu, "2147483647"}));

struct StoredFile {
  const char* name;
  std::string contents;
  UINT read;
};

void PrintTo(const StoredFile& c, std::ostream* os) { *os << c.name; }

// Becomes part of the test's name, so every name in a table must be unique and made of letters,
// digits or underscores.
std::string PrintName(const testing::TestParamInfo<StoredFile>& info) { return info.param.name; }

class ProfileStoredValueTest : public ProfileStoreTest,
                               public testing::WithParamInterface<StoredFile> {};

// One body serves both tables below. The file is planted directly, so reading is tested apart from
// the application's own writing.
TEST_P(ProfileStoredValueTest, Reads) {
  home.WriteStore(GetParam().contents);
  EXPECT_EQ(ReadDevice(), GetParam().read);
}

// Integers written by hand or by other programs, signed or unsigned.
INSTANTIATE_TEST_SUITE_P(
    Integers, ProfileStoredValueTest,
    testing::Values(StoredFile{"MinusOne", "[Recorder]\nMidiDevice=-1\n", 0xFFFFFFFFu},
                    StoredFile{"Unsigned", "[Recorder]\nMidiDevice=4294967295\n", 0xFFFFFFFFu},
                    StoredFile{"SignedMin", "[Recorder]\nMidiDevice=-2147483648\n", 0x80000000u},
                    StoredFile{"Above8Bits", "[Recorder]\nMidiDevice=291\n", 291},
                    StoredFile{"LeadingZeros", "[Recorder]\nMidiDevice=007\n", 7},
                    StoredFile{"Zero", "[Recorder]\nMidiDevice=0\n", 0},
                    StoredFile{"AmongOthers", "[General]\nx=1\n[Recorder]\nA=b\nMidiDevice=5\n", 5}),
    PrintName);

// 151 is odd, so the formula passes through all 256 byte values before repeating, and 512 bytes
// hold each value twice: 7, 158, 53 and so on. Zero bytes are among them, which is why the
// contents travel as a std::string and not as a C string.
std::string BinaryBytes() {
  std::string bytes;
  for (int i = 0; i < 512; ++i) bytes.push_back(static_cast<char>((i * 151 + 7) % 256));
  return bytes;
}

// Whatever is not an integer fitting in 32 bits reads as the default, silently.
INSTANTIATE_TEST_SUITE_P(
    NotAnInteger, ProfileStoredValueTest,
    testing::Values(
        StoredFile{"Text", "[Recorder]\nMidiDevice=abc\n", kUnlikelyDefault},
        StoredFile{"Float", "[Recorder]\nMidiDevice=3.5\n", kUnlikelyDefault},
        StoredFile{"Exponent", "[Recorder]\nMidiDevice=1e3\n", kUnlikelyDefault},
        StoredFile{"Empty", "[Recorder]\nMidiDevice=\n", kUnlikelyDefault},
        StoredFile{"Above32Bits", "[Recorder]\nMidiDevice=4294967296\n", kUnlikelyDefault},
        StoredFile{"BelowSigned32Bits", "[Recorder]\nMidiDevice=-2147483649\n", kUnlikelyDefault},
        StoredFile{"Above64Bits", "[Recorder]\nMidiDevice=99999999999999999999999\n",
                   kUnlikelyDefault},
        StoredFile{"Hexadecimal", "[Recorder]\nMidiDevice=0x10\n", kUnlikelyDefault},
        StoredFile{"PlusSign", "[Recorder]\nMidiDevice=+5\n", kUnlikelyDefault},
        StoredFile{"TrailingText", "[Recorder]\nMidiDevice=5abc\n", kUnlikelyDefault},
        StoredFile{"List", "[Recorder]\nMidiDevice=1,2\n", kUnlikelyDefault},
        StoredFile{"Boolean", "[Recorder]\nMidiDevice=true\n", kUnlikelyDefault},
        StoredFile{"OtherGroup", "[Other]\nMidiDevice=5\n", kUnlikelyDefault},
        StoredFile{"GarbageLines", "[Recorder]\nMidiDevice\n%%% garbage\n\x01\x02\n",
                   kUnlikelyDefault},
        StoredFile{"BinaryFile", BinaryBytes(), kUnlikelyDefault},
        StoredFile{"EmptyFile", "", kUnlikelyDefault}),
    PrintName);

// QSettings would rewrite these dropping what it cannot parse; they are kept.
class DamagedStoreTest : public ProfileStoreTest,
                         public testing::WithParamInterface<DamagedStore> {};

TEST_P(DamagedStoreTest, WriteFailsAndLeavesTheFileAsItWas) {
  home.WriteStore(GetParam().contents);
  // A damaged file may still yield a value or only the default. Either will do, as long as the
  // refused write does not change it.
  const UINT before = app.GetProfileInt("Recorder", "MidiVolume", kUnlikelyDefault);
  EXPECT_FALSE(app.WriteProfileInt("Recorder", "MidiVolume", 7));
  EXPECT_EQ(home.ReadStore(), GetParam().contents);
  EXPECT_EQ(app.GetProfileInt("Recorder", "MidiVolume", kUnlikelyDefault), before);
}

// Applies to every TEST_P of this fixture, including the text one defined further down.
INSTANTIATE_TEST_SUITE_P(Files, DamagedStoreTest, testing::ValuesIn(DamagedStores()),
                         DamagedStoreName);

TEST_F(ProfileStoreTest, TextEntriesRoundTripBesideTheNumbers) {
  ASSERT_TRUE(app.WriteProfileInt("Recorder", "MidiVolume", 5));
  // The empty text must come back empty and not as the fallback; the last one holds non-ASCII
  // letters and characters that have a meaning in INI syntax.
  for (const char* text : {"alsa_output.usb-Headset.analog-stereo.monitor", "", "Grüße, [x]=1"}) {
    ASSERT_TRUE(app.WriteProfileString("Recorder", "ListenSource", text)) << text;
    EXPECT_EQ(app.GetProfileString("Recorder", "ListenSource", "fallback"), text);
  }
  EXPECT_EQ(app.GetProfileInt("Recorder", "MidiVolume", 0), 5u);
  EXPECT_EQ(app.GetProfileString("Recorder", "Missing", "fallback"), "fallback");
}

TEST_P(DamagedStoreTest, TextWriteFailsToo) {
  home.WriteStore(GetParam().contents);
  EXPECT_FALSE(app.WriteProfileString("Recorder", "ListenSource", "x"));
  EXPECT_EQ(home.ReadStore(), GetParam().contents);
}

TEST_F(ProfileStoreTest, WriteKeepsUnrelatedEntriesAndGroups) {
  home.WriteStore(
      "[General]\ntop=1\n\n[Other]\nname=hello world\nlist=a, b\n\n"
      "[Recorder]\nMidiVolume=5\nNote=text\n");
  ASSERT_TRUE(app.WriteProfileInt("Recorder", "MidiDevice", 2));
  ASSERT_TRUE(app.WriteProfileInt("Recorder", "MidiVolume", 6));

  // A separate QSettings reads the result, so the check does not lean on the application's own
  // reading.
  QSettings file(QString::fromStdString(home.StoreFile().string()), QSettings::IniFormat);
  // QSettings exposes the entries of [General] without a group prefix.
  EXPECT_EQ(file.value("top").toString(), "1");
  EXPECT_EQ(file.value("Other/name").toString(), "hello world");
  EXPECT_EQ(file.value("Other/list").toStringList(), QStringList({"a", "b"}));
  EXPECT_EQ(file.value("Recorder/Note").toString(), "text");
  EXPECT_EQ(file.value("Recorder/MidiDevice").toString(), "2");
  EXPECT_EQ(file.value("Recorder/MidiVolume").toString(), "6");
  // Five entries were planted and MidiDevice is the one added; MidiVolume was replaced, not
  // duplicated.
  EXPECT_EQ(file.allKeys().size(), 6);
}

TEST_F(ProfileStoreTest, EveryAccessSeesTheStoreAsItIsNow) {
  ASSERT_TRUE(app.WriteProfileInt("Recorder", "MidiDevice", 1));
  // Another program edits the file between two accesses of ours.
  home.WriteStore("[Recorder]\nMidiDevice=2\nMidiInstrument=40\n");
  EXPECT_EQ(ReadDevice(), 2u);
  ASSERT_TRUE(app.WriteProfileInt("Recorder", "MidiVolume", 9));
  // The entry came from the other program's edit. Had the write worked from what was known after
  // the first write, 40 would be gone.
  EXPECT_EQ(app.GetProfileInt("Recorder", "MidiInstrument", 0), 40u);
  EXPECT_EQ(ReadDevice(), 2u);
  {
    // The same application object must follow the change of folder, so the location cannot be
    // remembered from an earlier access.
    TempConfigHome other;  // a different user's folder
    EXPECT_EQ(ReadDevice(), UINT{kUnlikelyDefault});
    ASSERT_TRUE(app.WriteProfileInt("Recorder", "MidiDevice", 3));
    EXPECT_TRUE(fs::exists(other.StoreFile()));
  }
  // The first folder is in force again and still holds 2; the 3 went to the other one.
  EXPECT_EQ(ReadDevice(), 2u);
}

TEST(ProfileStoreWithoutKeyTest, NothingIsReadOrWrittenBeforeTheRegistryKeyIsSet) {
  TempConfigHome home;
  CWinApp app;
  EXPECT_EQ(app.GetProfileInt("Recorder", "MidiDevice", 4), 4u);
  EXPECT_FALSE(app.WriteProfileInt("Recorder", "MidiDevice", 1));
  // With a key set, even a read creates the store folder; without one, nothing at all may appear.
  EXPECT_TRUE(fs::is_empty(home.Root()));
}

// A store that cannot be written fails that write only, silently.
TEST_F(ProfileStoreTest, StoreFileThatIsAFolderFailsTheWriteAndReadsDefaults) {
  // The inner folder shows afterwards that nothing was cleared away to make room for a file.
  fs::create_directories(home.StoreFile() / "inside");
  EXPECT_FALSE(app.WriteProfileInt("Recorder", "MidiDevice", 1));
  EXPECT_EQ(ReadDevice(), UINT{kUnlikelyDefault});
  EXPECT_TRUE(fs::is_directory(home.StoreFile() / "inside"));
}

TEST_F(ProfileStoreTest, FolderThatCannotBeCreatedFailsTheWriteAndReadsDefaults) {
  // The temporary stream closes at the end of the statement, so the blocking file is complete
  // before the write is tried.
  std::ofstream(home.StoreFolder()) << "a file where the folder should be";
  EXPECT_FALSE(app.WriteProfileInt("Recorder", "MidiDevice", 1));
  EXPECT_EQ(ReadDevice(), UINT{kUnlikelyDefault});
  EXPECT_TRUE(fs::is_regular_file(home.StoreFolder()));
}

// A folder without write permission. Root ignores permissions, so the write
// runs in a child process that first gives up root for an unprivileged user.
TEST_F(ProfileStoreTest, ReadOnlyFolderFailsTheWriteAndKeepsTheOldContents) {
  ASSERT_TRUE(app.WriteProfileInt("Recorder", "MidiDevice", 1));
  const std::string before = home.ReadStore();
  // The child runs as another user and needs search permission here to reach the store; without
  // it, its read would give the default instead of 1.
  fs::permissions(home.Root(), fs::perms::owner_all | fs::perms::group_exec |
                                   fs::perms::others_exec);
  // Readable and searchable but not writable: files inside can be opened, but none can be created,
  // renamed or removed.
  fs::permissions(home.StoreFolder(), fs::perms::owner_read | fs::perms::owner_exec |
                                          fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(home.StoreFile(), fs::perms::owner_read | fs::perms::group_read |
                                        fs::perms::others_read);

  // Exit codes apart from 0 and 1, so the parent can tell a failed setup from a failed check.
  constexpr int kCannotDropRoot = 77;
  constexpr int kStillWritable = 78;
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  // The child leaves through _exit on every path, so it runs no destructors and cannot remove the
  // temporary folder that the parent still uses.
  if (child == 0) {
    // The group goes first, since a process that has given up root may no longer change its group.
    // A test user other than root skips this: permissions already bind it.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(kCannotDropRoot);
    if (access(home.StoreFolder().c_str(), W_OK) == 0) _exit(kStillWritable);
    const BOOL written = app.WriteProfileInt("Recorder", "MidiDevice", 2);
    const UINT read = ReadDevice();
    _exit(written == FALSE && read == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit status to read, so it fails here.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kCannotDropRoot) GTEST_SKIP() << "cannot give up root here";
  ASSERT_NE(WEXITSTATUS(status), kStillWritable) << "the folder is writable for the test user";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write succeeded or the old value was lost";
  EXPECT_EQ(home.ReadStore(), before);
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(home.StoreFolder())) files.push_back(entry.path());
  // The store must be alone in its folder: a refused write leaves no temporary or lock file
  // behind.
  EXPECT_EQ(files, std::vector<fs::path>{home.StoreFile()});
}

// Starts the helper program without waiting, so that two can run side by side. Returns -1 if it
// cannot be started; otherwise the caller must collect the process with WaitExitCode.
pid_t SpawnWriter(const char* entry, const char* first, const char* count) {
  const char* argv[] = {SETTINGS_WRITER, "Recorder", entry, first, count, nullptr};
  pid_t pid = -1;
  // posix_spawn returns an error number rather than -1, hence the comparison with 0.
  if (posix_spawn(&pid, SETTINGS_WRITER, nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    return -1;
  }
  return pid;
}

// Exit codes run from 0 to 255, so -1 is free to mean that the wait failed or the process did not
// exit normally.
int WaitExitCode(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(ProfileStoreTest, TwoProcessesWritingDifferentEntriesLoseNeither) {
  ASSERT_TRUE(app.WriteProfileInt("Recorder", "MidiVolume", 7));
  // Both writers are started before either is waited for, so that their writes can overlap. Each
  // one changes its own entry, and a write based on an outdated copy of the file would drop the
  // other's.
  const pid_t a = SpawnWriter("EntryA", "1000", "150");
  const pid_t b = SpawnWriter("EntryB", "5000", "150");
  ASSERT_NE(a, -1);
  ASSERT_NE(b, -1);
  EXPECT_EQ(WaitExitCode(a), 0);
  EXPECT_EQ(WaitExitCode(b), 0);

  const UINT entryA = app.GetProfileInt("Recorder", "EntryA", 0);
  const UINT entryB = app.GetProfileInt("Recorder", "EntryB", 0);
  // Any of the 150 values from 1000 to 1149 is accepted; a lost entry would read as the default 0
  // and fail.
  EXPECT_GE(entryA, 1000u);
  EXPECT_LT(entryA, 1150u);
  EXPECT_GE(entryB, 5000u);
  EXPECT_LT(entryB, 5150u);
  // Neither process touches this entry, so it must survive all their rewrites.
  EXPECT_EQ(app.GetProfileInt("Recorder", "MidiVolume", 0), 7u);
  EXPECT_FALSE(fs::exists(home.StoreFile().string() + ".lock"));
}

}  // namespace
