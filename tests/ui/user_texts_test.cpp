// Every text the user reads, against the literal words it must have; not
// against the tables the program takes them from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/strings.h"
#include "res/dialog_templates.h"
#include "res/resource.h"
#include "ui/percussion_labels.h"

namespace {

// Gathers rows of place, actual text and expected text from the string resources, two dialog
// templates and the percussion labels, then compares them all in one test. The string rows are
// written out by hand, while captions and labels are paired by index with literal lists. Pairing
// runs to the end of the longer list, so a missing or extra entry becomes a row with "(none)" on
// one side instead of being passed over.
struct UserText {
  std::string where;
  std::string actual;
  std::string expected;
};

// Captions of the controls of a template, in template order (controls without one skipped).
std::vector<std::string> Captions(unsigned dialog) {
  std::vector<std::string> captions;
  const DialogTemplate* t = FindDialogTemplate(dialog);
  // An unknown dialog gives an empty list, which AllTexts then reports as "(none)" against each
  // caption it expected.
  if (t == nullptr) return captions;
  // The title is pushed even when it is null, as an empty text, so index 0 is the title and the
  // controls start at 1. In the main window "caption 1" is therefore "Start &Beat".
  captions.push_back(t->caption ? t->caption : "");
  for (std::size_t i = 0; i < t->itemCount; ++i) {
    if (t->items[i].caption) captions.push_back(t->items[i].caption);
  }
  return captions;
}

std::vector<UserText> AllTexts() {
  // Texts with placeholders are filled with sample values first. Error 107 gets 3 and 2, which
  // differ, so swapped arguments would show as "device: 2 rc=3".
  std::vector<UserText> rows = {
      {"101 about item", LoadStringResource(IDS_ABOUTBOX), "&About Mossgate BPM..."},
      {"102 intro hint", LoadStringResource(IDS_HINT_INTRO),
       "Check this box to see the keyboard equivalent for each function."},
      {"103 tempo hint", LoadStringResource(IDS_HINT_TEMPO),
       "You can use the PageUp and PageDown key to adjust the BPM value. Holding down the SHIFT "
       "key adjusts fractions. "},
      {"104 click hint", LoadStringResource(IDS_HINT_CLICK),
       "You can use the ENTER key to restart the metronome click or use \"0\" on the numeric pad "
       "to stop it."},
      {"105 web site hint", LoadStringResource(IDS_HINT_WEBSITE),
       "Visit the Mossgate website often for more DJ software. https://www.mossgate.example/."},
      {"106 no devices", LoadStringResource(IDS_ERR_NO_DEVICES),
       "There does not appear to be any MIDI devices installed on your system. Check for the "
       "proper installation of MIDI devices and then re-start the application."},
      {"107 open failed", FormatText(LoadStringResource(IDS_ERR_OPEN).c_str(), 3u, 2u),
       "MIDI ERROR Opening device: 3 rc=2\r\nClick on the Settings button to make sure you have "
       "chosen a valid MIDI device for your system."},
      {"108 close failed", FormatText(LoadStringResource(IDS_ERR_CLOSE).c_str(), 5u),
       "MIDI ERROR Closing device: rc=5"},
      {"111 no timer", LoadStringResource(IDS_ERR_NO_TIMER),
       "Could not find a capable timer device on your system. Review the system requirements "
       "before attempting to run this program."},
      {"112 sync prompt", LoadStringResource(IDS_SYNC_PROMPT), "Hit ENTER to Sync beat."},
      {"113 paused", LoadStringResource(IDS_PAUSED), "PAUSED"},
      {"application title", LoadStringResource(AFX_IDS_APP_TITLE), "Mossgate"},
      {"Link menu item", LoadStringResource(IDS_MENU_LINK), "Ableton Lin&k"},
      {"Link peers", FormatText(LoadStringResource(IDS_LINK_STATUS).c_str(), 2), "LINK 2"},
  };

  // The ampersands mark the shortcut letters and are part of the comparison, so moving a shortcut
  // to another letter fails here too.
  const std::vector<std::string> mainWindow = {
      "Mossgate BPM Checker", "Start &Beat", "&Settings", "&Close", "Keyboard Hints",
      "Click for more &DJ Software"};
  const std::vector<std::string> settings = {
      "About Mossgate BPM Checker", "Choose MIDI &Dev:", "Choose MIDI &Inst:", "&Vol:",
      "Slider1", "&OK", "&Cancel", "Mossgate BPM Checker Version 1.1",
      "Copyright (C) 2026 Nodrek", "Settings"};
  // The expected member is a reference, so the lists above must outlive this array.
  const struct {
    const char* name;
    unsigned id;
    const std::vector<std::string>& expected;
  } dialogs[] = {{"main window", IDD_BPM_DIALOG, mainWindow}, {"settings", IDD_SETTINGS, settings}};
  for (const auto& d : dialogs) {
    const std::vector<std::string> actual = Captions(d.id);
    // With six captions expected and five found, the sixth row compares "(none)" with the last
    // expected text.
    for (std::size_t i = 0; i < std::max(actual.size(), d.expected.size()); ++i) {
      rows.push_back({std::string(d.name) + " caption " + std::to_string(i),
                      i < actual.size() ? actual[i] : "(none)",
                      i < d.expected.size() ? d.expected[i] : "(none)"});
    }
  }

  // The numbers run from 35 to 81 without a gap, so entry i carries the number 35 + i: "voice 3"
  // is the one marked [38]. A label left out shifts each later row, and the first failing row
  // shows where.
  const std::vector<std::string> voices = {
      "Acoustic Bass Drum [35]", "Bass Drum 1 [36]",     "Side Stick [37]",
      "Acoustic Snare [38]",     "Hand Clap [39]",       "Electric Snare [40]",
      "Low Floor Tom [41]",      "Closed Hi-Hat [42]",   "High Floor Tom [43]",
      "Pedal Hi-Hat [44]",       "Low Tom [45]",         "Open Hi-Hat [46]",
      "Low Mid Tom [47]",        "Hi Mid Tom [48]",      "Crash Cymbal 1 [49]",
      "High Tom [50]",           "Ride Cymbal 1 [51]",   "Chinese Cymbal [52]",
      "Ride Bell [53]",          "Tambourine [54]",      "Splash Cymbal [55]",
      "Cowbell [56]",            "Crash Cymbal 2 [57]",  "Vibraslap [58]",
      "Ride Cymbal 2 [59]",      "Hi Bongo [60]",        "Low Bongo [61]",
      "Mute Hi Conga [62]",      "Open Hi Conga [63]",   "Low Conga [64]",
      "High Timbale [65]",       "Low Timbale [66]",     "High Agogo [67]",
      "Low Agogo [68]",          "Cabasa [69]",          "Maracas [70]",
      "Short Whistle [71]",      "Long Whistle [72]",    "Short Guiro [73]",
      "Long Guiro [74]",         "Claves [75]",          "Hi Wood Block [76]",
      "Low Wood Block [77]",     "Mute Cuica [78]",      "Open Cuica [79]",
      "Mute Triangle [80]",      "Open Triangle [81]"};
  const std::vector<std::string> labels = LoadPercussionLabels();
  for (std::size_t i = 0; i < std::max(labels.size(), voices.size()); ++i) {
    rows.push_back({"voice " + std::to_string(i), i < labels.size() ? labels[i] : "(none)",
                    i < voices.size() ? voices[i] : "(none)"});
  }
  return rows;
}

TEST(UserTexts, EveryTextWordForWord) {
  // EXPECT rather than ASSERT, so one run lists each text that differs, with its place.
  for (const UserText& row : AllTexts()) EXPECT_EQ(row.actual, row.expected) << row.where;
}

}  // namespace
