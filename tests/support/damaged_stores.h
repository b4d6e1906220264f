#pragma once
// Settings files damaged from outside, which the store must never rewrite:
// one table for the store's own tests and for a whole run of the window.
#include <ostream>
#include <string>
#include <vector>

struct DamagedStore {
  const char* name;
  std::string contents;
};

inline void PrintTo(const DamagedStore& c, std::ostream* os) { *os << c.name; }

inline std::vector<DamagedStore> DamagedStores() {
  std::string binary;
  for (int i = 0; i < 512; ++i) binary.push_back(static_cast<char>((i * 151 + 7) % 256));
  return {
      {"GarbageLineInOwnGroup", "[Recorder]\nMidiDevice=3\nnot a setting\n"},
      {"GarbageLineInOtherGroup", "[Recorder]\nMidiDevice=3\n[Other]\njunk\n"},
      {"GarbageAmongValues", "[Other]\nname=kept\n[Recorder]\nMidiVolume=5\n%%% junk\n"},
      {"LinesWithoutValues", "this is not a settings file\n\tMidiDevice\n"},
      {"UnclosedOtherGroup", "[Other\nk=v\n[Recorder]\nMidiDevice=3\n"},
      {"UnclosedOwnGroup", "[Recorder\nMidiVolume=5\n"},
      {"NotUtf8", "[Other]\nk=\xff\xfe\x41\n[Recorder]\nMidiDevice=3\n"},
      {"TruncatedUtf8", "[Recorder]\nMidiDevice=3\n[Other]\nk=\xc3"},
      {"NulByte", std::string("[Other]\nk=a\0b\n[Recorder]\nMidiDevice=3\n", 36)},
      {"BinaryFile", binary},
  };
}

inline std::string DamagedStoreName(const testing::TestParamInfo<DamagedStore>& info) {
  return info.param.name;
}
