#pragma once
// Message boxes. Every box goes through one replaceable function, so tests can
// record what would be shown instead of showing it.
#include <functional>
#include <string>
#include <vector>

#include "base/win_types.h"
#include "res/resource.h"

inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_OKCANCEL = 0x00000001;
inline constexpr UINT MB_ICONQUESTION = 0x00000020;
inline constexpr UINT MB_ICONEXCLAMATION = 0x00000030;

using MessageBoxHandler =
    std::function<int(const std::string& text, const std::string& caption, UINT type)>;

// Makes `handler` show every box from now on and returns the one it replaces.
// An empty handler puts back the real box.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

// Shows `text` with the application title as caption; returns the button that
// closed the box (IDOK, or IDCANCEL for an MB_OKCANCEL box left by Cancel).
int AfxMessageBox(const std::string& text, UINT nType = MB_OK);
// As above, with the text of string nIDPrompt.
int AfxMessageBox(UINT nIDPrompt, UINT nType = MB_OK);

// Asking for a whole number: `text` explains it, `value` is offered, the
// answer is kept within [min, max]. Replaceable like the message box.
using IntegerPromptHandler =
    std::function<bool(const std::string& text, int value, int min, int max, int* result)>;
IntegerPromptHandler SetIntegerPromptHandler(IntegerPromptHandler handler);
// TRUE with *result set when the user confirmed; FALSE (nothing set) on Cancel.
BOOL PromptForInteger(const std::string& text, int value, int min, int max, int* result);

// Asking for one of `items`, `current` offered; replaceable like the others.
using ChoicePromptHandler = std::function<bool(const std::string& text,
                                               const std::vector<std::string>& items,
                                               int current, int* chosen)>;
ChoicePromptHandler SetChoicePromptHandler(ChoicePromptHandler handler);
// TRUE with *chosen set to an index of `items` when the user confirmed.
BOOL PromptForChoice(const std::string& text, const std::vector<std::string>& items, int current,
                     int* chosen);
