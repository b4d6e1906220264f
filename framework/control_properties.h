#pragma once
// What a window knows of a template control without knowing its widget class:
// the dynamic properties every control carries, and the one hook a control
// whose text is not its widget's plain text implements. Lets CWnd stay below
// the dialog and its widget classes.
#include <QString>
#include <string>

inline constexpr const char* kPropId = "mossgate.id";
inline constexpr const char* kPropStyle = "mossgate.style";
inline constexpr const char* kPropText = "mossgate.text";
inline constexpr const char* kPropIcon = "mossgate.icon";

// The caption without its mnemonic markers: "&&" is a literal '&'.
std::string StripMnemonic(const std::string& text);

// A control that shows its text its own way (mnemonics, wrapping).
class ControlTextSink {
 public:
  virtual void SetControlText(const QString& text) = 0;

 protected:
  ~ControlTextSink() = default;
};
