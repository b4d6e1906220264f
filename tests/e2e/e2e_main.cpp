// The test process renders reference texts with Qt and needs no screen of its
// own; the program under test gets the X server through its own environment.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <cstdlib>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
#ifdef MOSSGATE_E2E_AUDIO_SERVER
  // The servers each test starts are of this kind (scripts/pulse-session.sh).
  setenv("MOSSGATE_AUDIO_SERVER", MOSSGATE_E2E_AUDIO_SERVER, 1);
#endif
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
