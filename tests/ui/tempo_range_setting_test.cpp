// The stored tempo range: what is written reads back, whatever else is in the
// file reads as automatic, and the user's other settings are kept.
#include "ui/tempo_range_setting.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/win_app.h"
#include "support/temp_config_home.h"
#include "ui/midi_port_manager.h"

namespace {

// Round-trips tempo ranges through the profile store in a temporary home, feeds the loader
// malformed entries, and checks that storing leaves neighbouring keys and damaged files as they
// were. The fixture's home is declared before the application and so exists first; the registry
// key is set before a test body runs. The last test has no application object, so loading gives
// the default range and storing reports failure.
class TempoRangeSettingTest : public testing::Test {
 protected:
  TempoRangeSettingTest() { app.SetRegistryKey("Nodrek"); }

  TempConfigHome home;
  CWinApp app;
};

TEST_F(TempoRangeSettingTest, WhatIsStoredReadsBack) {
  EXPECT_EQ(LoadTempoRange(), TempoRange{}) << "nothing stored: automatic";
  // The empty range follows 50-300, so going back to automatic must replace a stored range.
  for (const TempoRange range : {TempoRange{70, 140}, TempoRange{50, 300}, TempoRange{}, TempoRange{123, 130},
                                 TempoRange{100, 200}}) {
    ASSERT_TRUE(StoreTempoRange(range));
    EXPECT_EQ(LoadTempoRange(), range) << TempoRangeText(range);
  }
}

TEST_F(TempoRangeSettingTest, ABadEntryReadsAsAutomatic) {
  // 45 lies below the lowest bound of 50 and 301 above the highest of 300; 100-100 has no width.
  const char* entries[] = {
      "TempoRange=",          "TempoRange=banana",    "TempoRange=140-70", "TempoRange=45-90",
      "TempoRange=70-301",    "TempoRange=70",        "TempoRange=7",      "TempoRange=70.5-140",
      "TempoRange=100-100",   "TempoRange=70-140-200", "TempoRange=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x1)",
      "TempoRange=70, 140",
  };
  for (const char* entry : entries) {
    home.WriteStore(std::string("[Recorder]\n") + entry + "\nMidiVolume=7\n");
    EXPECT_EQ(LoadTempoRange(), TempoRange{}) << entry;
  }
}

TEST_F(TempoRangeSettingTest, StoringKeepsTheOtherSettings) {
  home.WriteStore("[Recorder]\nMidiDevice=2\nMidiVolume=4294967295\nListenSource=alsa_input.usb\n");
  ASSERT_TRUE(StoreTempoRange({80, 160}));
  EXPECT_EQ(app.GetProfileInt(PROFILE_SECTION, PROFILE_MIDI_DEVICE, 0), 2u);
  // All 32 bits are set, so a rewrite or read that loses the unsigned range shows here.
  EXPECT_EQ(app.GetProfileInt(PROFILE_SECTION, PROFILE_MIDI_VOLUME, 0), 0xFFFFFFFFu);
  EXPECT_EQ(app.GetProfileString(PROFILE_SECTION, PROFILE_LISTEN_SOURCE, ""), "alsa_input.usb");
  EXPECT_NE(home.ReadStore().find("TempoRange=80-160"), std::string::npos) << home.ReadStore();
}

TEST_F(TempoRangeSettingTest, ADamagedFileIsLeftAsItIs) {
  // The bytes FF and FE never occur in UTF-8.
  const std::string damaged = std::string("[Recorder]\nMidiVolume=7\n\xff\xfe garbage\n");
  home.WriteStore(damaged);
  EXPECT_FALSE(StoreTempoRange({70, 140}));
  EXPECT_EQ(home.ReadStore(), damaged);
}

TEST(TempoRangeSettingNoApp, AutomaticAndNothingStoredWithoutAnApplication) {
  TempConfigHome home;
  EXPECT_EQ(LoadTempoRange(), TempoRange{});
  EXPECT_FALSE(StoreTempoRange({70, 140}));
  EXPECT_EQ(home.ReadStore(), "");
}

}  // namespace
