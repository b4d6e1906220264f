/*
 * Maps string numbers to the program's English texts with a linear search over one constant table.
 * Texts are string literals, so a returned pointer stays valid for the whole run and must not be
 * freed or written to. Several entries are printf patterns whose conversions form a contract with
 * the code that formats them: rewording is harmless, but the number, order and types of the
 * conversions must stay the same.
 */
#include "res/string_table.h"

#include "res/resource.h"
#include "res/web_address.h"

namespace {

// One row of the table; the row order carries no meaning as long as the ids differ.
struct StringEntry {
  unsigned id;
  const char* text;
};


// In the patterns %% prints one percent sign, so LISTEN %d%% with 85 gives LISTEN 85%, and %+d
// always shows a sign, as in +12. An ampersand in a menu text marks the letter after it as the
// access key. Long texts are split into adjacent literals that join with nothing between them, so
// each piece must carry its own space or comma at the break. The percussion names are 47 entries
// in General MIDI order, keys 35 to 81; the comma separates them, so no name may contain one, and
// adding or dropping a name shifts all that follow.
constexpr StringEntry kStrings[] = {
    {IDS_ABOUTBOX, "&About Mossgate BPM..."},
    {IDS_HINT_INTRO, "Check this box to see the keyboard equivalent for each function."},
    {IDS_HINT_TEMPO,
     "You can use the PageUp and PageDown key to adjust the BPM value. Holding down the SHIFT "
     "key adjusts fractions. "},
    {IDS_HINT_CLICK,
     "You can use the ENTER key to restart the metronome click or use \"0\" on the numeric pad "
     "to stop it."},
    {IDS_HINT_WEBSITE,
     "Visit the Mossgate website often for more DJ software. " MOSSGATE_WEB_ADDRESS "."},
    {IDS_ERR_NO_DEVICES,
     "There does not appear to be any MIDI devices installed on your system. Check for the "
     "proper installation of MIDI devices and then re-start the application."},
    {IDS_ERR_OPEN,
     "MIDI ERROR Opening device: %u rc=%u\r\nClick on the Settings button to make sure you have "
     "chosen a valid MIDI device for your system."},
    {IDS_ERR_CLOSE, "MIDI ERROR Closing device: rc=%u"},
    {IDS_ERR_NO_TIMER,
     "Could not find a capable timer device on your system. Review the system requirements "
     "before attempting to run this program."},
    {IDS_SYNC_PROMPT, "Hit ENTER to Sync beat."},
    {IDS_PAUSED, "PAUSED"},
    {IDS_PERCUSSION_NAMES,
     "Acoustic Bass Drum,Bass Drum 1,Side Stick,Acoustic Snare,Hand Clap,Electric Snare,"
     "Low Floor Tom,Closed Hi-Hat,High Floor Tom,Pedal Hi-Hat,Low Tom,Open Hi-Hat,Low Mid Tom,"
     "Hi Mid Tom,Crash Cymbal 1,High Tom,Ride Cymbal 1,Chinese Cymbal,Ride Bell,Tambourine,"
     "Splash Cymbal,Cowbell,Crash Cymbal 2,Vibraslap,Ride Cymbal 2,Hi Bongo,Low Bongo,"
     "Mute Hi Conga,Open Hi Conga,Low Conga,High Timbale,Low Timbale,High Agogo,Low Agogo,"
     "Cabasa,Maracas,Short Whistle,Long Whistle,Short Guiro,Long Guiro,Claves,Hi Wood Block,"
     "Low Wood Block,Mute Cuica,Open Cuica,Mute Triangle,Open Triangle"},
    {AFX_IDS_APP_TITLE, "Mossgate"},
    {IDS_MENU_LATENCY, "Latency &Offset..."},
    {IDS_MENU_CALIBRATE, "&Calibrate Latency..."},
    {IDS_MENU_LISTEN, "&Listen to the Music (L)"},
    {IDS_MENU_SOURCE, "Listen &To..."},
    {IDS_LATENCY_PROMPT,
     "Milliseconds by which the click is heard later than the audio system reports "
     "(an external synthesizer, distant loudspeakers, a Bluetooth headset):"},
    {IDS_CALIBRATE_HINT,
     "Tap T with each click you hear. After 16 taps the delay you hear is measured; any other "
     "key cancels."},
    {IDS_CALIBRATE_STATUS, "CAL %d/16"},
    {IDS_CALIBRATE_RESULT,
     "The click is heard %+d ms from where the audio system places it (the offset now is %+d "
     "ms).\r\nKeep %+d ms as the latency offset?"},
    {IDS_LISTEN_STATUS, "LISTEN %d%%"},
    {IDS_LISTEN_STATUS_UNSURE, "LISTEN %d%% UNSURE"},
    {IDS_LISTEN_HINT,
     "Listening to the music for its tempo and beat. L, Enter, T, PageUp, PageDown or 0 on the "
     "numeric pad stops listening."},
    {IDS_ERR_LISTEN, "Cannot listen to the music: %s"},
    {IDS_LISTEN_DEFAULT_SOURCE, "What this computer plays (the default output)"},
    {IDS_LISTEN_SOURCE_PROMPT, "Listen to:"},
    {IDS_MENU_TEMPO_RANGE, "Tempo &Range..."},
    {IDS_TEMPO_RANGE_PROMPT,
     "The tempo you count in: listening and file analysis report the music's tempo within it, "
     "doubled or halved. * and / on the numeric pad double and halve the tempo."},
    {IDS_TEMPO_RANGE_AUTOMATIC, "Automatic (as heard)"},
    {IDS_TEMPO_RANGE_PRESET, "%d\u2013%d BPM"},
    {IDS_TEMPO_RANGE_CUSTOM, "Custom..."},
    {IDS_TEMPO_RANGE_BOTTOM, "Bottom of the tempo range (BPM):"},
    {IDS_TEMPO_RANGE_TOP, "Top of the tempo range (BPM):"},
    {IDS_MENU_LINK, "Ableton Lin&k"},
    {IDS_LINK_STATUS, "LINK %d"},
};

}  // namespace

const char* FindStringResource(unsigned id) {
  for (const StringEntry& entry : kStrings) {
    // The first matching row wins, so a second row with the same id would never be reached.
    if (entry.id == id) return entry.text;
  }
  // An unknown id gives nullptr rather than an empty text, so a caller must test the result before
  // formatting with it.
  return nullptr;
}
