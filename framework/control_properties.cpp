/*
 * Reduces a label to its plain text by dropping mnemonic ampersands.
 */
#include "framework/control_properties.h"

std::string StripMnemonic(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      // "R&&B" gives "R&B"; a lone ampersand, even at the end, vanishes.
      if (i + 1 < text.size() && text[i + 1] == '&') {
        out += '&';
        ++i;
      }
      continue;
    }
    out += text[i];
  }
  return out;
}
