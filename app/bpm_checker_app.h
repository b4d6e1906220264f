#pragma once
// The application object: runs the main window modally; the program ends with it.
#include <optional>

#include "analysis/tempo_range.h"
#include "framework/win_app.h"

class CBpmCheckerApp : public CWinApp {
 public:
  // Where the settings are kept: the organisation level of the profile store.
  static constexpr const char* kRegistryKey = "Nodrek";

  BOOL InitInstance() override;

  // The command line's tempo range, for the window of this run.
  std::optional<TempoRange> m_tempoRange;
};

extern CBpmCheckerApp theApp;
