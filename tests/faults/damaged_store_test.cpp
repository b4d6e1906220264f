// A settings file damaged from outside is never rewritten, however many
// reads and writes one run makes: start-up reads two values, a confirmed
// Settings dialog writes three.
#include <gtest/gtest.h>

#include <string>

#include "framework/win_app.h"
#include "support/damaged_stores.h"
#include "support/temp_config_home.h"

namespace {

class DamagedStoreAcrossARun : public testing::TestWithParam<DamagedStore> {
 protected:
  DamagedStoreAcrossARun() { app.SetRegistryKey("Nodrek"); }

  TempConfigHome home;
  CWinApp app;
};

TEST_P(DamagedStoreAcrossARun, EveryWriteFailsAndTheFileStaysAsItWas) {
  const std::string contents = GetParam().contents;
  home.WriteStore(contents);
  app.GetProfileInt("Recorder", "MidiInstrument", 37);
  app.GetProfileInt("Recorder", "MidiVolume", -1);
  for (const char* entry : {"MidiDevice", "MidiInstrument", "MidiVolume"}) {
    EXPECT_FALSE(app.WriteProfileInt("Recorder", entry, 44)) << entry;
    EXPECT_EQ(home.ReadStore(), contents) << "after writing " << entry;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedStoreAcrossARun, testing::ValuesIn(DamagedStores()),
                         DamagedStoreName);

}  // namespace
