#include <unistd.h>

#include <QApplication>
#include <iostream>

#include "app/bpm_checker_app.h"
#include "app/command_line.h"
#include "midi/real_provider.h"
#include "ui/tempo_range_setting.h"

int main(int argc, char* argv[]) {
  // Usage, version and file analysis run without a window, before any Qt
  // object exists (so also without a display).
  const CommandLine line = ParseCommandLine(argc, argv);
  // The settings file is plain QSettings, readable without an application object.
  const auto storedRange = [] {
    theApp.SetRegistryKey(CBpmCheckerApp::kRegistryKey);
    return LoadTempoRange();
  };
  // Progress only where someone watches it.
  const bool progress = isatty(STDERR_FILENO) == 1;
  if (const int status = RunCommandLine(line, std::cout, std::cerr, storedRange, progress); status >= 0) return status;
  theApp.m_tempoRange = line.range;

  QApplication application(argc, argv);
  // Lets Wayland compositors and task bars find the desktop entry and its icon.
  QGuiApplication::setDesktopFileName("example.mossgate.BpmChecker");

  RealMultimediaProvider multimedia;
  InstallMultimediaProvider(&multimedia);
  theApp.InitInstance();
  InstallMultimediaProvider(nullptr);
  return 0;
}
