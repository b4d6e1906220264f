/*
 * Supplies the handles, geometry types, message numbers and packing helpers that window messages
 * are built from. A message is a number with a wParam and an lParam; two 16-bit words can share
 * one parameter, joined by MAKEWPARAM or MAKELPARAM and split again by LOWORD and HIWORD. Handles
 * are plain pointers, HWND being the Qt widget itself, so holding one neither owns the object nor
 * keeps it alive. The header keeps no state: it has only types, constants and constexpr functions.
 */
#pragma once
// The small plain types and message codes the dialogs are written in.
#include <cstdint>

#include "base/win_types.h"
#include "res/dialog_templates.h"

class QWidget;

using SHORT = std::int16_t;
using LONG = std::int32_t;
using WPARAM = std::uintptr_t;
using LRESULT = std::intptr_t;
using COLORREF = DWORD;  // 0x00BBGGRR
using HWND = QWidget*;

// Left incomplete here, so brushes, icons and device contexts are pointers to different types and
// the compiler rejects a mix-up. HCURSOR is the exception: it is the same type as HICON.
struct BrushHandle;
struct IconHandle;
struct DeviceContext;
struct HINSTANCE__;
using HBRUSH = const BrushHandle*;
using HICON = const IconHandle*;
using HCURSOR = HICON;
using HDC = DeviceContext*;
using HINSTANCE = HINSTANCE__*;

// Red sits in the lowest byte: RGB(255, 128, 0) gives 0x000080FF, not the 0xFF8000 of web
// notation.
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
  return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) |
         (static_cast<COLORREF>(b) << 16);
}
constexpr BYTE GetRValue(COLORREF cr) { return static_cast<BYTE>(cr); }
constexpr BYTE GetGValue(COLORREF cr) { return static_cast<BYTE>(cr >> 8); }
constexpr BYTE GetBValue(COLORREF cr) { return static_cast<BYTE>(cr >> 16); }

constexpr WORD LOWORD(std::uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
// Only bits 16 to 31 are taken, so anything above them in a 64-bit parameter is ignored.
constexpr WORD HIWORD(std::uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
constexpr WPARAM MAKEWPARAM(WORD lo, WORD hi) {
  return static_cast<WPARAM>(lo) | (static_cast<WPARAM>(hi) << 16);
}
// The words are joined unsigned, so a negative coordinate in one half cannot spill into the other.
// A reader restores the sign by casting each word to SHORT: -5 travels as 0xFFFB and comes back as
// -5.
constexpr LPARAM MAKELPARAM(WORD lo, WORD hi) {
  return static_cast<LPARAM>(static_cast<DWORD>(lo) | (static_cast<DWORD>(hi) << 16));
}

struct CPoint {
  LONG x = 0;
  LONG y = 0;
  constexpr CPoint() = default;
  constexpr CPoint(LONG x_, LONG y_) : x(x_), y(y_) {}
  friend constexpr bool operator==(const CPoint&, const CPoint&) = default;
};

struct CRect {
  LONG left = 0;
  LONG top = 0;
  LONG right = 0;
  LONG bottom = 0;
  constexpr CRect() = default;
  constexpr CRect(LONG l, LONG t, LONG r, LONG b) : left(l), top(t), right(r), bottom(b) {}
  // Edges are not put in order: with right less than left the width is negative, and PtInRect then
  // accepts no point.
  constexpr LONG Width() const { return right - left; }
  constexpr LONG Height() const { return bottom - top; }
  // Right and bottom edges are outside, as on the classic platform.
  constexpr bool PtInRect(CPoint p) const {
    // CRect(0, 0, 10, 10) contains (9, 9) but not (10, 9).
    return p.x >= left && p.x < right && p.y >= top && p.y < bottom;
  }
  friend constexpr bool operator==(const CRect&, const CRect&) = default;
};

inline constexpr int LF_FACESIZE = 32;
// No member has an initialiser, so write `LOGFONT lf{}` to start from zeros. The face name's 32
// bytes include the terminating NUL.
struct LOGFONT {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  char lfFaceName[LF_FACESIZE];
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  CPoint pt;
};

// Window messages.
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUERYDRAGICON = 0x0037;
inline constexpr UINT WM_ICONERASEBKGND = 0x0027;
inline constexpr UINT WM_SETFONT = 0x0030;
inline constexpr UINT WM_SETICON = 0x0080;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_SYSKEYDOWN = 0x0104;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_HSCROLL = 0x0114;
inline constexpr UINT WM_CTLCOLOR = 0x0019;  // one code for all kinds; the kind travels along
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;

// Button notifications and messages.
inline constexpr UINT BN_CLICKED = 0;
inline constexpr UINT BN_DOUBLECLICKED = 5;
inline constexpr UINT BM_SETIMAGE = 0x00F7;
inline constexpr UINT IMAGE_ICON = 1;

// Caption icons.
inline constexpr WPARAM ICON_SMALL = 0;
inline constexpr WPARAM ICON_BIG = 1;

// System commands.
inline constexpr UINT SC_CLOSE = 0xF060;

// Control kinds passed to the colouring hook.
inline constexpr UINT CTLCOLOR_BTN = 3;
inline constexpr UINT CTLCOLOR_STATIC = 6;

// Background modes.
inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;

// Menu item flags.
inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
// Zero, like MF_STRING, so it cannot be tested with &; an unchecked item is one without
// MF_CHECKED.
inline constexpr UINT MF_UNCHECKED = 0x0000;
inline constexpr UINT MF_CHECKED = 0x0008;
inline constexpr UINT MF_SEPARATOR = 0x0800;

// Show commands.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWDEFAULT = 10;

// Mouse key flags.
inline constexpr UINT MK_LBUTTON = 0x0001;
// The key flags are separate bits and combine: left button with Shift and Control is 0x000D.
inline constexpr UINT MK_RBUTTON = 0x0002;
inline constexpr UINT MK_SHIFT = 0x0004;
inline constexpr UINT MK_CONTROL = 0x0008;

// Trackbar notification codes (low word of WM_HSCROLL's wParam).
inline constexpr UINT TB_LINEUP = 0;
inline constexpr UINT TB_LINEDOWN = 1;
inline constexpr UINT TB_PAGEUP = 2;
inline constexpr UINT TB_PAGEDOWN = 3;
inline constexpr UINT TB_THUMBPOSITION = 4;
inline constexpr UINT TB_THUMBTRACK = 5;
inline constexpr UINT TB_TOP = 6;
inline constexpr UINT TB_BOTTOM = 7;
inline constexpr UINT TB_ENDTRACK = 8;

// Combo box results.
inline constexpr int CB_ERR = -1;

// System metrics.
inline constexpr int SM_CXICON = 11;
inline constexpr int SM_CYICON = 12;

// Virtual-key codes.
inline constexpr int VK_BACK = 0x08;
inline constexpr int VK_TAB = 0x09;
inline constexpr int VK_RETURN = 0x0D;
inline constexpr int VK_SHIFT = 0x10;
inline constexpr int VK_CONTROL = 0x11;
inline constexpr int VK_MENU = 0x12;
inline constexpr int VK_PAUSE = 0x13;
inline constexpr int VK_ESCAPE = 0x1B;
inline constexpr int VK_SPACE = 0x20;
inline constexpr int VK_PRIOR = 0x21;
inline constexpr int VK_NEXT = 0x22;
inline constexpr int VK_END = 0x23;
inline constexpr int VK_HOME = 0x24;
inline constexpr int VK_LEFT = 0x25;
inline constexpr int VK_UP = 0x26;
inline constexpr int VK_RIGHT = 0x27;
inline constexpr int VK_DOWN = 0x28;
inline constexpr int VK_INSERT = 0x2D;
inline constexpr int VK_DELETE = 0x2E;
inline constexpr int VK_NUMPAD0 = 0x60;
inline constexpr int VK_MULTIPLY = 0x6A;
inline constexpr int VK_ADD = 0x6B;
inline constexpr int VK_SUBTRACT = 0x6D;
inline constexpr int VK_DECIMAL = 0x6E;
inline constexpr int VK_DIVIDE = 0x6F;
inline constexpr int VK_F1 = 0x70;

// number * numerator / denominator, rounded half away from zero; -1 for a zero denominator.
constexpr int MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  // Widened before multiplying, since the product of two ints can exceed 32 bits even when the
  // quotient fits.
  const long long p = static_cast<long long>(number) * numerator;
  const long long d = denominator;
  const bool negative = (p < 0) != (d < 0);
  const long long ap = p < 0 ? -p : p;
  const long long ad = d < 0 ? -d : d;
  // Rounding is done on magnitudes and the sign put back afterwards, so halves move away from zero
  // on both sides: MulDiv(5, 1, 2) is (5 + 1) / 2 = 3 and MulDiv(-5, 1, 2) is -3.
  const long long q = (ap + ad / 2) / ad;
  return static_cast<int>(negative ? -q : q);
}

using INT_PTR = std::intptr_t;
