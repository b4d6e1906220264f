#pragma once
// The settings dialog's voice list: one label "name [key]" per name of the
// voice-name string, in key order; position 0 is FIRST_PERCUSSION_NOTE.
#include <string>
#include <vector>

std::vector<std::string> LoadPercussionLabels();
