/*
 * Gives names to the numbers by which dialogs, controls, strings, icons, commands and timers are
 * found. A number has to be unique only within its kind, because dialogs, strings and icons are
 * searched in separate tables: 102 is both a dialog and a string, and 133 is both a string and an
 * icon. The constants are inline, so many source files can include them without clashing
 * definitions.
 */
#pragma once
// Resource identifiers: dialog templates, controls, strings, icons, commands, timers.

// Dialog templates
inline constexpr unsigned IDD_SETTINGS = 100;
inline constexpr unsigned IDD_BPM_DIALOG = 102;

// Strings
inline constexpr unsigned IDS_ABOUTBOX = 101;
inline constexpr unsigned IDS_HINT_INTRO = 102;
inline constexpr unsigned IDS_HINT_TEMPO = 103;
inline constexpr unsigned IDS_HINT_CLICK = 104;
// The comments in web_address.h refer to this text by its number, 105, so renumbering it means
// updating them too.
inline constexpr unsigned IDS_HINT_WEBSITE = 105;
inline constexpr unsigned IDS_ERR_NO_DEVICES = 106;
inline constexpr unsigned IDS_ERR_OPEN = 107;
inline constexpr unsigned IDS_ERR_CLOSE = 108;
inline constexpr unsigned IDS_ERR_NO_TIMER = 111;
inline constexpr unsigned IDS_SYNC_PROMPT = 112;
inline constexpr unsigned IDS_PAUSED = 113;
inline constexpr unsigned IDS_PERCUSSION_NAMES = 114;
// Finding the tempo and the latency: additions of our own.
inline constexpr unsigned IDS_MENU_LATENCY = 130;
inline constexpr unsigned IDS_MENU_CALIBRATE = 131;
inline constexpr unsigned IDS_MENU_LISTEN = 132;
inline constexpr unsigned IDS_LATENCY_PROMPT = 133;
inline constexpr unsigned IDS_CALIBRATE_HINT = 134;
inline constexpr unsigned IDS_CALIBRATE_STATUS = 135;
inline constexpr unsigned IDS_CALIBRATE_RESULT = 136;
inline constexpr unsigned IDS_MENU_SOURCE = 137;
inline constexpr unsigned IDS_LISTEN_STATUS = 138;
inline constexpr unsigned IDS_LISTEN_HINT = 139;
inline constexpr unsigned IDS_ERR_LISTEN = 140;
inline constexpr unsigned IDS_LISTEN_DEFAULT_SOURCE = 141;
inline constexpr unsigned IDS_LISTEN_SOURCE_PROMPT = 142;
inline constexpr unsigned IDS_MENU_TEMPO_RANGE = 143;
inline constexpr unsigned IDS_TEMPO_RANGE_PROMPT = 144;
inline constexpr unsigned IDS_TEMPO_RANGE_AUTOMATIC = 145;
inline constexpr unsigned IDS_TEMPO_RANGE_PRESET = 146;
inline constexpr unsigned IDS_TEMPO_RANGE_CUSTOM = 147;
inline constexpr unsigned IDS_TEMPO_RANGE_BOTTOM = 148;
inline constexpr unsigned IDS_TEMPO_RANGE_TOP = 149;
// The tempo shared with other programs (Ableton Link).
inline constexpr unsigned IDS_MENU_LINK = 150;
inline constexpr unsigned IDS_LINK_STATUS = 151;
// Goes with IDS_LISTEN_STATUS (138) despite its place here: the same status text with UNSURE
// added.
inline constexpr unsigned IDS_LISTEN_STATUS_UNSURE = 152;
// 57344 is 0xE000, the value MFC gives this name, well clear of the program's own string numbers.
inline constexpr unsigned AFX_IDS_APP_TITLE = 57344;

// Icons
inline constexpr unsigned IDR_MAINFRAME = 128;
inline constexpr unsigned IDI_TEMPO_UP = 133;
inline constexpr unsigned IDI_TEMPO_DOWN = 134;

// Standard command ids
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
// Shared by controls that need no id of their own. It is negative, which is why the control ids
// are int while the other resource numbers are unsigned.
inline constexpr int IDC_STATIC = -1;

// Main window controls
inline constexpr int IDC_DISPLAY = 1000;
inline constexpr int IDC_START_BEAT = 1001;
inline constexpr int IDC_TEMPO_UP = 1002;
inline constexpr int IDC_TEMPO_DOWN = 1003;
inline constexpr int IDC_HINT_FRAME = 1004;
inline constexpr int IDC_HINT = 1005;
inline constexpr int IDC_SETTINGS = 1009;
inline constexpr int IDC_STATUS = 1010;
inline constexpr int IDC_MORE_SOFTWARE = 1013;

// Settings dialog controls
inline constexpr int IDC_MIDI_DEVICE = 1006;
inline constexpr int IDC_MIDI_INSTRUMENT = 1007;
inline constexpr int IDC_VOLUME = 1011;

// System menu command and window timer
inline constexpr unsigned IDM_ABOUTBOX = 0x0010;
// System menu commands step by 0x10 because Windows uses the low four bits of a WM_SYSCOMMAND
// value itself. A new command must keep those bits zero and stay below 0xF000, where the system's
// own commands begin.
inline constexpr unsigned IDM_LATENCY = 0x0020;
inline constexpr unsigned IDM_CALIBRATE = 0x0030;
inline constexpr unsigned IDM_LISTEN = 0x0040;
inline constexpr unsigned IDM_SOURCE = 0x0050;
inline constexpr unsigned IDM_TEMPO_RANGE = 0x0060;
inline constexpr unsigned IDM_LINK = 0x0070;
inline constexpr unsigned IDT_SPLASH = 1;
