// The drum kits of a SoundFont taken apart: what the subset holds, that bad
// files give no subset, and that FluidSynth plays the subset as the file.
#include "midi/synth/percussion_soundfont.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "midi/synth/fluid_instance.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using percussion_soundfont::SubsetOf;

// Generator numbers as the SoundFont 2 format defines them; in a zone's generator list each is
// paired with a 16-bit amount.
constexpr std::uint16_t kGenKeyRange = 43, kGenPan = 17, kGenInstrument = 41, kGenSampleId = 53;
// The silent points written after each sample. They count towards where the next sample starts, so
// the writer and the checks on the subset have to use the same number.
constexpr std::uint32_t kPad = 46;

// Little-endian: the shift binds tighter than the or, so bytes 0x80 0x00 give 128. Reading through
// at() makes an offset beyond the file throw and fail the test instead of returning stray memory.
std::uint16_t U16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b.at(at) | b.at(at + 1) << 8);
}
std::uint32_t U32(const Bytes& b, std::size_t at) { return U16(b, at) | std::uint32_t{U16(b, at + 2)} << 16; }
// Overwrites bytes that already exist and never grows the file, so everything behind a patched
// field keeps its offset.
void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b.at(at) = static_cast<std::uint8_t>(v);
  b.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  Put16(b, at, static_cast<std::uint16_t>(v));
  Put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}

// A small SoundFont 2 written from a description, remembering where each
// chunk's body starts so that cases can damage it.
struct Sample {
  // Names longer than 19 characters would fill the 20-byte field and leave no zero for NameAt to
  // stop at.
  std::string name;
  std::uint32_t points, loopStart, loopEnd;  // loop relative to the sample's start
  // Type 1 is a mono sample, 2 the right and 4 the left half of a stereo pair; link is the index
  // of the other half in FontDesign::samples.
  std::uint16_t type = 1, link = 0;
};
// gens holds pairs of generator number and raw amount, written in this order. mods is only a
// count: Write makes up that many modulator records.
struct Zone {
  std::vector<std::pair<std::uint16_t, std::uint16_t>> gens;
  int mods = 0;
};
// Serves for presets and instruments alike; bank and program reach the file only for presets.
struct Item {
  std::string name;
  std::uint16_t bank = 0, program = 0;
  std::vector<Zone> zones;
};
// Zones refer to instruments and samples by their index in these vectors, so inserting or
// reordering an entry means renumbering the generators and links that name it.
struct FontDesign {
  std::uint16_t minor = 1;
  bool sm24 = false;
  int sm24Extra = 0;  // bytes beyond the size readers expect
  std::vector<Sample> samples;
  std::vector<Item> instruments, presets;
};
// A body offset lies just behind the chunk's size field, so the size is at body - 4 and the chunk
// id at body - 8. For a list the body begins with its four-letter type.
struct Font {
  Bytes bytes;
  std::map<std::string, std::size_t> body;  // chunk id or list type -> body offset
  std::vector<std::uint32_t> sampleStart;   // in points
};

// Distinct, non-zero points per sample, so that a misplaced copy shows.
std::int16_t PointOf(std::size_t sample, std::uint32_t i) {
  // Sample 0 has points from 952 to 1048, sample 1 from 1952 to 2048 and so on: the ranges don't
  // meet, so a point copied from the wrong sample can't pass for the right one.
  return static_cast<std::int16_t>((sample + 1) * 1000 + i % 97 - 48);
}
std::uint8_t LowByteOf(std::size_t sample, std::uint32_t i) {
  // Wraps at 256, and unlike PointOf it can give 0: sample 1 at point 32 is 31 + 224 + 1 = 256,
  // stored as 0. Neighbouring points still differ, by 7.
  return static_cast<std::uint8_t>(sample * 31 + i * 7 + 1);
}

// Appends to font.bytes and leaves each chunk's size at zero until Close. Chunks nest, so an inner
// one has to be closed before the one around it. No padding byte is added after an odd-sized body:
// callers have to keep bodies even.
class Writer {
 public:
  Font font;
  void Raw(const void* data, std::size_t size) {
    auto p = static_cast<const std::uint8_t*>(data);
    font.bytes.insert(font.bytes.end(), p, p + size);
  }
  void W16(std::uint16_t v) { Raw(&v, 2); }  // the test machines are little-endian
  void W32(std::uint32_t v) { Raw(&v, 4); }
  // A fixed-size field: shorter names are filled up with zeros, longer ones cut. An empty name
  // therefore writes a run of zeros, which Write uses for unused fields and terminal records.
  void Name(const std::string& name, std::size_t size) {
    std::string padded = name;
    padded.resize(size, '\0');
    Raw(padded.data(), size);
  }
  // Opens a chunk; Close writes its size.
  std::size_t Open(const char* id, const char* listType = nullptr) {
    Raw(id, 4);
    const std::size_t sizeAt = font.bytes.size();
    W32(0);
    if (listType != nullptr) Raw(listType, 4);
    // RIFF and LIST ids don't tell one list from another, so a list is remembered by its type. An
    // id opened twice would keep only the later offset.
    font.body[listType != nullptr ? listType : id] = sizeAt + 4;
    return sizeAt;
  }
  // The size leaves out the id and the size field but includes a list's type. For ifil, with 4
  // bytes behind its size field, the end is sizeAt + 8 and the size written is 4.
  void Close(std::size_t sizeAt) {
    Put32(font.bytes, sizeAt, static_cast<std::uint32_t>(font.bytes.size() - sizeAt - 4));
  }
};

// Lays the file out as the format orders it: information, sample data, then the preset tables. The
// data comes first in the code for another reason too: the sample headers at the end need the
// starts noted while the points were written.
Font Write(const FontDesign& design) {
  Writer w;
  const std::size_t riff = w.Open("RIFF", "sfbk");
  const std::size_t info = w.Open("LIST", "INFO");
  std::size_t c = w.Open("ifil");
  w.W16(2);
  w.W16(design.minor);
  w.Close(c);
  c = w.Open("INAM");
  // Eight letters in ten bytes: the body stays even and the name ends in zeros.
  w.Name("test kit", 10);
  w.Close(c);
  w.Close(info);

  const std::size_t sdta = w.Open("LIST", "sdta");
  c = w.Open("smpl");
  std::uint32_t total = 0;
  for (std::size_t s = 0; s < design.samples.size(); ++s) {
    // Starts count points, not bytes, and include the silence after earlier samples. For KitDesign
    // they are 0, 246, 592, 758 and 954, with a total of 1150.
    w.font.sampleStart.push_back(total);
    for (std::uint32_t i = 0; i < design.samples[s].points; ++i)
      w.W16(static_cast<std::uint16_t>(PointOf(s, i)));
    for (std::uint32_t i = 0; i < kPad; ++i) w.W16(0);
    total += design.samples[s].points + kPad;
  }
  w.Close(c);
  // One low byte per 16-bit point, at the same index as in smpl, including the silence, so a
  // sample's start serves for both chunks.
  if (design.sm24) {
    c = w.Open("sm24");
    for (std::size_t s = 0; s < design.samples.size(); ++s) {
      for (std::uint32_t i = 0; i < design.samples[s].points; ++i) w.font.bytes.push_back(LowByteOf(s, i));
      w.font.bytes.insert(w.font.bytes.end(), kPad, 0);
    }
    // An odd number of points needs one more byte to keep the chunk even. sm24Extra comes on top
    // of that, to make the size disagree with the 16-bit data.
    w.font.bytes.insert(w.font.bytes.end(), total % 2 + static_cast<std::size_t>(design.sm24Extra), 0);
    w.Close(c);
  }
  w.Close(sdta);

  const std::size_t pdta = w.Open("LIST", "pdta");
  // Headers, bags, modulators and generators of presets or instruments.
  auto layer = [&w](const std::vector<Item>& items, bool presets) {
    std::size_t c = w.Open(presets ? "phdr" : "inst");
    // A header stores only the index of its first zone; its zones end where the next header's
    // begin. KitDesign's presets have 1, 2 and 1 zones, so their headers say 0, 1 and 3, and the
    // terminal record says 4.
    std::uint16_t bag = 0;
    for (const Item& item : items) {
      w.Name(item.name, 20);
      // A preset header takes 20 + 2 + 2 + 2 + 12 = 38 bytes, with the bank at 22 and the zone
      // index at 24. An instrument header is the name and the index, 22 bytes in all, with the
      // index at 20.
      if (presets) {
        w.W16(item.program);
        w.W16(item.bank);
      }
      w.W16(bag);
      if (presets) w.Name("", 12);
      bag = static_cast<std::uint16_t>(bag + item.zones.size());
    }
    // The terminal record closes the zones of the last real item; without it their end would be
    // unknown.
    w.Name(presets ? "EOP" : "EOI", 20);
    if (presets) w.Name("", 4);
    w.W16(bag);
    if (presets) w.Name("", 12);
    w.Close(c);
    c = w.Open(presets ? "pbag" : "ibag");
    // The same scheme one level down: each bag gives the first generator and first modulator of
    // its zone, and the next bag ends them. The closing bag holds the totals.
    std::uint16_t gens = 0, mods = 0;
    for (const Item& item : items) {
      for (const Zone& zone : item.zones) {
        w.W16(gens);
        w.W16(mods);
        gens = static_cast<std::uint16_t>(gens + zone.gens.size());
        mods = static_cast<std::uint16_t>(mods + zone.mods);
      }
    }
    w.W16(gens);
    w.W16(mods);
    w.Close(c);
    c = w.Open(presets ? "pmod" : "imod");
    // Counts up through the whole table, so no two modulators of a table are the same record.
    std::uint16_t amount = 1;
    for (const Item& item : items) {
      for (const Zone& zone : item.zones) {
        for (int m = 0; m < zone.mods; ++m) {
          w.W16(2);   // velocity
          w.W16(48);  // attenuation
          w.W16(amount++);
          w.W16(0);
          w.W16(0);
        }
      }
    }
    // Ten zero bytes are the terminal modulator, there even when no zone has any; the generators
    // end likewise with four.
    w.Name("", 10);
    w.Close(c);
    c = w.Open(presets ? "pgen" : "igen");
    for (const Item& item : items) {
      for (const Zone& zone : item.zones) {
        for (auto [oper, value] : zone.gens) {
          w.W16(oper);
          w.W16(value);
        }
      }
    }
    w.Name("", 4);
    w.Close(c);
  };
  // Presets before instruments, and sample headers last: the order the format lays down for these
  // tables.
  layer(design.presets, true);
  layer(design.instruments, false);
  c = w.Open("shdr");
  for (std::size_t s = 0; s < design.samples.size(); ++s) {
    const Sample& sample = design.samples[s];
    const std::uint32_t start = w.font.sampleStart[s];
    w.Name(sample.name, 20);
    // Loop points are relative in the design but absolute in the file, so the start is added to
    // them as it is to the end. The snare starts at 246: its end is written as 546 and its loop as
    // 296 to 496.
    w.W32(start);
    w.W32(start + sample.points);
    w.W32(start + sample.loopStart);
    w.W32(start + sample.loopEnd);
    w.W32(22050);
    // The original key and its correction are single bytes, which brings the link to offset 42 and
    // the record to 46 bytes.
    w.font.bytes.push_back(60);
    w.font.bytes.push_back(0);
    w.W16(sample.link);
    w.W16(sample.type);
  }
  // The terminal record is a name in an otherwise zero sample header, so one padded name of 46
  // bytes writes all of it.
  w.Name("EOS", 46);
  w.Close(c);
  w.Close(pdta);
  w.Close(riff);
  return w.font;
}

// Two melodic presets around a drum kit whose instrument has a stereo pair,
// one half of which only the link names.
FontDesign KitDesign() {
  FontDesign design;
  // The kit uses samples 1, 3 and 4, with unused ones before and between them, so keeping them
  // forces every index and start to change.
  design.samples = {
      {"piano", 200, 20, 180},      {"snare", 300, 50, 250},      {"organ", 120, 10, 100},
      {"crash R", 150, 0, 0, 2, 4}, {"crash L", 150, 0, 0, 4, 3},
  };
  // The drums' first zone has no sample and so applies to the instrument's other zones. A key
  // range packs the lowest key into the low byte and the highest into the high byte: 35 | 40 << 8
  // is keys 35 to 40.
  design.instruments = {
      {"melodic", 0, 0, {{{{kGenSampleId, 0}}}, {{{kGenSampleId, 2}}, 1}}},
      {"drums",
       0,
       0,
       {{{{kGenPan, 100}}, 2}, {{{kGenKeyRange, 35 | 40 << 8}, {kGenSampleId, 1}}}, {{{kGenSampleId, 3}}}}},
      {"unused", 0, 0, {{{{kGenSampleId, 4}}}}},
  };
  // Bank 128 is what makes the middle preset a drum kit. It names instrument 1, which has to
  // become 0 once the melodic instrument before it is gone.
  design.presets = {
      {"piano", 0, 0, {{{{kGenInstrument, 0}}}}},
      {"kit", 128, 0, {{{{kGenPan, 20}}, 1}, {{{kGenInstrument, 1}}, 1}}},
      {"other", 0, 1, {{{{kGenInstrument, 2}}}}},
  };
  return design;
}

// Leaf chunks of a RIFF file by id (first of each), as body offset and size.
std::map<std::string, std::pair<std::size_t, std::size_t>> LeafChunks(const Bytes& b) {
  std::map<std::string, std::pair<std::size_t, std::size_t>> chunks;
  // A std::function because the lambda calls itself for nested lists. It trusts the sizes it
  // reads, so it suits files that Write or the subset code made, not the damaged ones.
  std::function<void(std::size_t, std::size_t)> walk = [&](std::size_t at, std::size_t end) {
    while (at + 8 <= end) {
      const std::string id(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + 4));
      const std::size_t size = U32(b, at + 4);
      if (id == "RIFF" || id == "LIST") {
        // Skips id, size and list type, 12 bytes, but the list ends 8 + size after its start,
        // since its size counts the type.
        walk(at + 12, at + 8 + size);
      } else {
        chunks.emplace(id, std::make_pair(at + 8, size));
      }
      // A chunk of odd size is followed by a padding byte that its size doesn't count.
      at += 8 + size + size % 2;
    }
  };
  walk(0, b.size());
  return chunks;
}

std::string NameAt(const Bytes& b, std::size_t at) {
  // Reads up to the first zero byte, so the name has to be shorter than its field; at() checks
  // only the first character.
  return std::string(reinterpret_cast<const char*>(&b.at(at)));
}

TEST(PercussionSoundFont, KeepsOnlyTheDrumKitAndWhatItUses) {
  const Font font = Write(KitDesign());
  const auto subset = SubsetOf(font.bytes);
  ASSERT_TRUE(subset.has_value());
  auto chunks = LeafChunks(*subset);
  // The RIFF size leaves out its own id and size field, 8 bytes.
  EXPECT_EQ(U32(*subset, 4), subset->size() - 8);

  const auto [phdr, phdrSize] = chunks.at("phdr");
  ASSERT_EQ(phdrSize, 2u * 38) << "the kit and the terminal record";
  EXPECT_EQ(NameAt(*subset, phdr), "kit");
  EXPECT_EQ(U16(*subset, phdr + 22), 128);
  EXPECT_EQ(NameAt(*subset, phdr + 38), "EOP");
  // The terminal preset's zone index has to equal the number of real bags: two zones make three
  // 4-byte bags, and 3 - 1 = 2.
  EXPECT_EQ(U16(*subset, phdr + 38 + 24), chunks.at("pbag").second / 4 - 1);
  const auto [pgen, pgenSize] = chunks.at("pgen");
  // The pan of the kit's first zone, the instrument of its second, and the terminal record.
  ASSERT_EQ(pgenSize, 3u * 4);
  EXPECT_EQ(U16(*subset, pgen + 4), kGenInstrument);
  EXPECT_EQ(U16(*subset, pgen + 6), 0) << "the drums are the only instrument";
  EXPECT_EQ(chunks.at("pmod").second, 3u * 10) << "the kit's two modulators and the terminal";

  const auto [inst, instSize] = chunks.at("inst");
  ASSERT_EQ(instSize, 2u * 22);
  EXPECT_EQ(NameAt(*subset, inst), "drums");
  EXPECT_EQ(NameAt(*subset, inst + 22), "EOI");
  EXPECT_EQ(chunks.at("imod").second, 3u * 10);

  // The snare and both halves of the crash, renumbered in order, their
  // points copied and followed by silence, their loops where they were.
  const std::vector<std::size_t> kept = {1, 3, 4};
  const auto [igen, igenSize] = chunks.at("igen");
  // In order: pan, key range, the snare, the crash and the terminal record, so the samples are
  // named by records 2 and 3.
  ASSERT_EQ(igenSize, 5u * 4);
  EXPECT_EQ(U16(*subset, igen + 2 * 4), kGenSampleId);
  EXPECT_EQ(U16(*subset, igen + 2 * 4 + 2), 0) << "the snare";
  EXPECT_EQ(U16(*subset, igen + 3 * 4), kGenSampleId);
  EXPECT_EQ(U16(*subset, igen + 3 * 4 + 2), 1) << "the crash";
  const auto [shdr, shdrSize] = chunks.at("shdr");
  ASSERT_EQ(shdrSize, (kept.size() + 1) * 46);
  EXPECT_EQ(NameAt(*subset, shdr + kept.size() * 46), "EOS");
  const auto [smpl, smplSize] = chunks.at("smpl");
  std::size_t points = 0;
  const FontDesign design = KitDesign();
  for (std::size_t n = 0; n < kept.size(); ++n) {
    const Sample& original = design.samples[kept[n]];
    const std::size_t h = shdr + n * 46;
    SCOPED_TRACE(original.name);
    EXPECT_EQ(NameAt(*subset, h), original.name);
    const std::uint32_t start = U32(*subset, h + 20);
    // Fatal on a mismatch, because the loop below uses the original's length to walk the copy.
    ASSERT_EQ(U32(*subset, h + 24), start + original.points);
    EXPECT_EQ(U32(*subset, h + 28), start + original.loopStart);
    EXPECT_EQ(U32(*subset, h + 32), start + original.loopEnd);
    ASSERT_LE((start + original.points + kPad) * 2, smplSize);
    for (std::uint32_t i = 0; i < original.points + kPad; ++i) {
      const auto expected = i < original.points ? PointOf(kept[n], i) : 0;
      ASSERT_EQ(static_cast<std::int16_t>(U16(*subset, smpl + 2 * (start + i))), expected) << "point " << i;
    }
    points += original.points + kPad;
  }
  // 346 + 196 + 196 = 738 points, 1476 bytes: nothing of the piano or the organ is left in the
  // data.
  EXPECT_EQ(smplSize, points * 2);
  // The halves were samples 3 and 4 and are now 1 and 2, so links that still said 4 and 3 would
  // point past the kept samples.
  EXPECT_EQ(U16(*subset, shdr + 46 + 42), 2) << "the right half links to the left";
  EXPECT_EQ(U16(*subset, shdr + 2 * 46 + 42), 1) << "the left half links to the right";
  EXPECT_EQ(chunks.count("sm24"), 0u);
  // Every index, start and size has to come out the same when nothing is left to drop.
  EXPECT_EQ(SubsetOf(*subset), subset) << "a subset is its own subset";
}

// Read in pieces of any size, from anywhere, the subset is the same file.
TEST(PercussionSoundFont, ReadsTheSameInPiecesOfAnySize) {
  FontDesign design = KitDesign();
  // Version 2.04 with low bytes, so that the pieces also cross into and out of an sm24 chunk.
  design.minor = 4;
  design.sm24 = true;
  const Bytes file = Write(design).bytes;
  const percussion_soundfont::ReadAt read = [&file](std::uint64_t offset, std::size_t size,
                                                    std::uint8_t* out) {
    // Compares by subtraction because offset + size could wrap around for a huge offset; the first
    // test keeps the subtraction from wrapping.
    if (offset > file.size() || size > file.size() - offset) return false;
    std::copy_n(file.begin() + static_cast<long>(offset), size, out);
    return true;
  };
  const auto subset = percussion_soundfont::Build(file.size(), read);
  const auto whole = SubsetOf(file);
  ASSERT_TRUE(subset != nullptr && whole.has_value());
  ASSERT_EQ(subset->size(), whole->size());
  // Pieces of 1 and 3 bytes split 16-bit points and 32-bit fields, 46 and 92 are one and two
  // sample headers, and 1000 spans several small tables at once. The last piece is usually
  // shorter.
  for (std::size_t piece : {1, 3, 46, 92, 1000}) {
    Bytes pieces(whole->size());
    for (std::size_t at = 0; at < pieces.size(); at += piece) {
      const std::size_t n = std::min(piece, pieces.size() - at);
      ASSERT_TRUE(subset->Read(at, n, pieces.data() + at, read)) << "piece " << piece << " at " << at;
    }
    EXPECT_EQ(pieces, *whole) << "pieces of " << piece;
  }
  std::uint8_t byte;
  EXPECT_FALSE(subset->Read(subset->size(), 1, &byte, read)) << "past the end";
  // Part of this range exists, yet the read has to fail as a whole. The buffer holds one byte, so
  // the refusal must come before a second is written.
  EXPECT_FALSE(subset->Read(subset->size() - 1, 2, &byte, read)) << "across the end";
}

// 24-bit data comes along where readers would use it, and only there.
TEST(PercussionSoundFont, CarriesTheLowBytesWhereReadersUseThem) {
  struct Case {
    const char* name;
    std::uint16_t minor;
    int sm24Extra;
    bool carried;
  };
  const Case cases[] = {
      {"version 2.04", 4, 0, true},
      {"version 2.01", 1, 0, false},
      {"sized unlike the 16-bit data", 4, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FontDesign design = KitDesign();
    design.minor = c.minor;
    design.sm24 = true;
    design.sm24Extra = c.sm24Extra;
    const auto subset = SubsetOf(Write(design).bytes);
    ASSERT_TRUE(subset.has_value());
    auto chunks = LeafChunks(*subset);
    ASSERT_EQ(chunks.count("sm24"), c.carried ? 1u : 0u);
    if (!c.carried) continue;
    const std::size_t points = chunks.at("smpl").second / 2;
    const auto [sm24, sm24Size] = chunks.at("sm24");
    // One byte per point, rounded up to an even size.
    EXPECT_EQ(sm24Size, points + points % 2);
    const auto [shdr, shdrSize] = chunks.at("shdr");
    // Leaves out the terminal header: four records give n = 0, 1 and 2.
    for (std::size_t n = 0; n + 1 < shdrSize / 46; ++n) {
      // Maps a kept sample back to its place in the design: 0, 1 and 2 come from 1, 3 and 4.
      const std::size_t original = n == 0 ? 1 : n + 2;  // the snare, the crash's halves
      const std::uint32_t start = U32(*subset, shdr + n * 46 + 20), end = U32(*subset, shdr + n * 46 + 24);
      for (std::uint32_t i = 0; i < end - start; ++i)
        ASSERT_EQ(subset->at(sm24 + start + i), LowByteOf(original, i)) << "sample " << n << " point " << i;
      for (std::uint32_t i = end; i < end + kPad; ++i) ASSERT_EQ(subset->at(sm24 + i), 0);
    }
    EXPECT_EQ(SubsetOf(*subset), subset);
  }
}

// Damaged files give no subset, and reading them stays inside the bytes
// (the address-sanitizer build checks that).
TEST(PercussionSoundFont, DamagedFilesGiveNoSubset) {
  const Font font = Write(KitDesign());
  const auto& at = font.body;
  const std::size_t shdrFirst = at.at("shdr");
  // The second sample header, as the piano's comes first.
  const std::size_t snareHeader = shdrFirst + 46;
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
  };
  // Offsets count records of KitDesign's tables. Since a record's extent ends where the next one
  // starts, some cases damage the record after the kit's: the third preset's zone index set to 200
  // stretches the kit. Others pick the smallest wrong value: instrument 3 and sample 5 are just
  // the terminal records, as the design has three instruments and five samples.
  const Case cases[] = {
      {"not RIFF", [](Bytes& b) { b[0] = 'X'; }},
      {"not a SoundFont", [](Bytes& b) { b[8] = 'X'; }},
      {"RIFF larger than the file", [](Bytes& b) { Put32(b, 4, U32(b, 4) + 2); }},
      {"RIFF size huge", [](Bytes& b) { Put32(b, 4, 0xFFFFFFFF); }},
      {"INFO of odd size", [&](Bytes& b) { Put32(b, at.at("INFO") - 8, U32(b, at.at("INFO") - 8) + 1); }},
      {"no version", [&](Bytes& b) { b[at.at("ifil") - 8] = 'X'; }},
      {"version 3, compressed", [&](Bytes& b) { Put16(b, at.at("ifil"), 3); }},
      {"sample data list overruns", [&](Bytes& b) { Put32(b, at.at("sdta") - 8, 0x7FFFFFFF); }},
      {"no smpl chunk", [&](Bytes& b) { b[at.at("smpl") - 8] = 'X'; }},
      {"preset list overruns", [&](Bytes& b) { Put32(b, at.at("pdta") - 8, U32(b, at.at("pdta") - 8) + 8); }},
      {"preset tables out of order", [&](Bytes& b) { std::copy_n("pgen", 4, &b[at.at("pmod") - 8]); }},
      {"preset headers of a partial size", [&](Bytes& b) { Put32(b, at.at("phdr") - 4, 38 * 4 - 2); }},
      {"preset table overruns", [&](Bytes& b) { Put32(b, at.at("pgen") - 4, 0x10000000); }},
      {"no drum kit", [&](Bytes& b) { Put16(b, at.at("phdr") + 38 + 22, 0); }},
      {"kit's zones beyond the bags", [&](Bytes& b) { Put16(b, at.at("phdr") + 2 * 38 + 24, 200); }},
      {"kit's zones backwards", [&](Bytes& b) { Put16(b, at.at("phdr") + 38 + 24, 4); }},
      {"zone's generators beyond the table", [&](Bytes& b) { Put16(b, at.at("pbag") + 2 * 4, 60); }},
      {"zone's generators backwards", [&](Bytes& b) { Put16(b, at.at("pbag") + 2 * 4, 0); }},
      {"zone's modulators beyond the table", [&](Bytes& b) { Put16(b, at.at("pbag") + 2 * 4 + 2, 60); }},
      {"instrument beyond the table", [&](Bytes& b) { Put16(b, at.at("pgen") + 2 * 4 + 2, 0xFFFF); }},
      {"instrument is the terminal record", [&](Bytes& b) { Put16(b, at.at("pgen") + 2 * 4 + 2, 3); }},
      {"instrument's zones beyond the bags",
       [&](Bytes& b) { Put16(b, at.at("inst") + 2 * 22 + 20, 0xFFF0); }},
      {"sample beyond the table", [&](Bytes& b) { Put16(b, at.at("igen") + 4 * 4 + 2, 5); }},
      {"sample ends beyond the data", [&](Bytes& b) { Put32(b, snareHeader + 24, 0x10000000); }},
      {"sample ends before it starts",
       [&](Bytes& b) { Put32(b, snareHeader + 24, U32(b, snareHeader + 20) - 1); }},
      {"no sample headers", [&](Bytes& b) { Put32(b, shdrFirst - 4, 0); }},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that one damage can't hide behind another.
    Bytes damaged = font.bytes;
    c.damage(damaged);
    EXPECT_EQ(SubsetOf(damaged), std::nullopt) << c.name;
  }
}

// Cut short anywhere, with or without the RIFF size following the cut.
TEST(PercussionSoundFont, TruncatedFilesGiveNoSubset) {
  const Font font = Write(KitDesign());
  // The uncut file has to be accepted, or every cut below would pass for the wrong reason.
  ASSERT_TRUE(SubsetOf(font.bytes).has_value());
  for (std::size_t size = 0; size < font.bytes.size(); ++size) {
    Bytes cut(font.bytes.begin(), font.bytes.begin() + static_cast<long>(size));
    EXPECT_EQ(SubsetOf(cut), std::nullopt) << "cut to " << size;
    // The RIFF size lies in bytes 4 to 7, so a shorter cut has no room for it. With the size
    // corrected, the cut can no longer be told from the RIFF header and has to be noticed further
    // in.
    if (size < 8) continue;
    Put32(cut, 4, static_cast<std::uint32_t>(size - 8));
    EXPECT_EQ(SubsetOf(cut), std::nullopt) << "cut to " << size << ", RIFF size following";
  }
}

// Any byte of the preset data overwritten: no crash, and whatever subset comes
// out is a file this code reads back to itself.
TEST(PercussionSoundFont, AnyDamagedPresetByteGivesNoSubsetOrAConsistentOne) {
  const Font font = Write(KitDesign());
  int subsets = 0;
  // The preset data is the last list of the file, so running to the end covers all of it and
  // nothing else.
  for (std::size_t i = font.body.at("pdta"); i < font.bytes.size(); ++i) {
    for (std::uint8_t value : {std::uint8_t{0}, std::uint8_t{0x7F}, std::uint8_t{0xFF}}) {
      Bytes damaged = font.bytes;
      damaged[i] = value;
      const auto subset = SubsetOf(damaged);
      // A refusal is a fair outcome here; only files that still yield a subset have something to
      // compare.
      if (!subset) continue;
      ++subsets;
      EXPECT_EQ(SubsetOf(*subset), subset) << "byte " << i << " set to " << int{value};
    }
  }
  EXPECT_GT(subsets, 0) << "every damage refused: the consistency check never ran";
}

// FluidSynth with the subset and with the whole file, fed the same notes.

std::string TempFile(const std::string& name, const Bytes& bytes) {
  const std::string path = ::testing::TempDir() + name;
  // The stream is a temporary, so it is closed at the end of this statement and the file is
  // complete before its path is returned.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

constexpr double kRate = 48000;
// Channels count from zero: this is MIDI channel 10, the percussion channel of General MIDI.
constexpr int kChannel = 9;

// Left and right of a note held, released and faded.
std::vector<float> Play(fluid_synth_t* synth, int program, int key, int velocity) {
  // 300 blocks of 64 frames are 19200 frames, 0.4 s at 48 kHz, with the key released halfway. The
  // result alternates 64 left and 64 right samples, which is fine for comparing two results of
  // this function but is not ordinary interleaved stereo.
  constexpr int kBlock = 64, kHeldBlocks = 150, kReleasedBlocks = 150;
  std::vector<float> out;
  std::vector<float> l(kBlock), r(kBlock);
  fluid_synth_program_change(synth, kChannel, program);
  fluid_synth_noteon(synth, kChannel, key, velocity);
  for (int b = 0; b < kHeldBlocks + kReleasedBlocks; ++b) {
    if (b == kHeldBlocks) fluid_synth_noteoff(synth, kChannel, key);
    fluid_synth_write_float(synth, kBlock, l.data(), 0, 1, r.data(), 0, 1);
    out.insert(out.end(), l.begin(), l.end());
    out.insert(out.end(), r.begin(), r.end());
  }
  // Silences what still rings, so that it doesn't run on into the next note played on this synth.
  fluid_synth_all_sounds_off(synth, kChannel);
  return out;
}

// The name becomes part of the test's name, so it has to be unique and consist of letters, digits
// and underscores.
struct RenderCase {
  std::string name;
  std::string path;
  std::vector<int> programs;
};

// GoogleTest finds this by argument-dependent lookup and prints the case by name in its messages.
void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }

class PercussionSubsetInFluidSynth : public ::testing::TestWithParam<RenderCase> {};

TEST_P(PercussionSubsetInFluidSynth, PlaysEveryDrumAsTheWholeFileDoes) {
  const RenderCase& c = GetParam();
  if (c.path.empty() || !std::ifstream(c.path).good()) GTEST_SKIP() << c.name << " is not installed";
  auto whole = FluidInstance::Load(c.path, kRate, 64, SoundFontPart::kWhole);
  auto subset = FluidInstance::Load(c.path, kRate, 64, SoundFontPart::kPercussion);
  ASSERT_NE(whole, nullptr);
  ASSERT_NE(subset, nullptr);
  EXPECT_FALSE(whole->percussionOnly());
  // Had the subset fallen back to the whole file, the comparison would be of the file with itself
  // and prove nothing.
  ASSERT_TRUE(subset->percussionOnly());
  int sounding = 0, notes = 0;
  // Both synths get the same notes in the same order, so whatever one note leaves behind in a
  // synth is the same on both sides.
  for (int program : c.programs) {
    for (int key = 35; key <= 81; ++key) {
      for (int velocity : {40, 127}) {
        const auto expected = Play(whole->synth(), program, key, velocity);
        const auto actual = Play(subset->synth(), program, key, velocity);
        ASSERT_EQ(actual.size(), expected.size());
        float diff = 0, peak = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) {
          diff = std::max(diff, std::fabs(actual[i] - expected[i]));
          peak = std::max(peak, std::fabs(expected[i]));
        }
        EXPECT_LE(diff, 1e-6f) << "program " << program << " key " << key << " velocity " << velocity;
        ++notes;
        if (peak > 1e-3f) ++sounding;
      }
    }
  }
  // One program gives 47 keys at 2 velocities, 94 notes, of which more than 47 have to sound. Two
  // silent synths would otherwise agree perfectly.
  EXPECT_GT(sounding, notes / 2) << "too few drums sound for the comparison to mean much";
}

std::vector<RenderCase> RenderCases() {
  // Building the list writes the test's own kit to a temporary file, so that case runs even where
  // no SoundFont is installed.
  return {
      {"KitOfTheTest", TempFile("percussion_kit.sf2", Write(KitDesign()).bytes), {0}},
      // 25 and 127 are no kit in a General MIDI font: both fall back to kit 0.
      {"TimGM6mb", "/usr/share/sounds/sf2/TimGM6mb.sf2", {0, 8, 25, 127}},
      {"FluidR3_GM", "/usr/share/sounds/sf2/FluidR3_GM.sf2", {0, 8, 25, 127}},
  };
}

INSTANTIATE_TEST_SUITE_P(SoundFonts, PercussionSubsetInFluidSynth, ::testing::ValuesIn(RenderCases()),
                         [](const auto& info) { return info.param.name; });

// Without a drum kit, or not to be taken apart, the file loads whole.
TEST(PercussionSoundFontLoad, FilesWithoutAUsableKitLoadWhole) {
  FontDesign melodic = KitDesign();
  // Moves the kit out of bank 128 to an ordinary program, which leaves a sound file without any
  // percussion preset.
  melodic.presets[1].bank = 0;
  melodic.presets[1].program = 5;
  Font inverted = Write(KitDesign());  // FluidSynth disables the sample, this refuses the file
  const std::size_t snareHeader = inverted.body.at("shdr") + 46;
  // Puts the snare's end one point before its start, a file that SubsetOf refuses.
  Put32(inverted.bytes, snareHeader + 24, U32(inverted.bytes, snareHeader + 20) - 1);
  const std::pair<const char*, Bytes> cases[] = {
      {"no_kit", Write(melodic).bytes},
      {"sample_inverted", inverted.bytes},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    const std::string path = TempFile(std::string("percussion_") + name + ".sf2", bytes);
    // Names no part, so this tests what a caller gets by default.
    auto instance = FluidInstance::Load(path, kRate, 16);
    ASSERT_NE(instance, nullptr);
    EXPECT_FALSE(instance->percussionOnly());
    // The piano is in neither case part of a drum kit, so a preset on channel 0 shows that the
    // melodic side was loaded too.
    EXPECT_NE(fluid_synth_get_channel_preset(instance->synth(), 0), nullptr) << "the piano is there";
  }
}

}  // namespace
