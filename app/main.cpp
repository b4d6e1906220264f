#include <QApplication>

#include "analysis/analyze_command.h"
#include "app/bpm_checker_app.h"
#include "midi/real_provider.h"

int main(int argc, char* argv[]) {
  // File analysis runs without a window, before any Qt object exists.
  if (const int status = RunAnalyzeCommandIfAsked(argc, argv); status >= 0) return status;

  QApplication application(argc, argv);
  // Lets Wayland compositors and task bars find the desktop entry and its icon.
  QGuiApplication::setDesktopFileName("example.mossgate.BpmChecker");

  RealMultimediaProvider multimedia;
  InstallMultimediaProvider(&multimedia);
  theApp.InitInstance();
  InstallMultimediaProvider(nullptr);
  return 0;
}
