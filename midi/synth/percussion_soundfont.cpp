/*
 * Cuts a SoundFont 2 file down to its bank 128 presets and the instruments and samples they reach.
 * Build reads the tables into memory, Targets walks from presets to instruments to samples and
 * checks the indices, Renumber assigns new ones, and Emit writes the smaller tables. Writer then
 * lays the new file out as pieces: bytes held in memory, ranges of the original, and zeros. Sample
 * data is not copied at that point; Subset::Read fetches it later, so it needs a reader over the
 * same unchanged file that Build saw.
 */
#include "midi/synth/percussion_soundfont.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <set>
#include <utility>

namespace percussion_soundfont {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kPercussionBank = 128;
// Generators whose amount is an index into the next layer: 41 in a preset zone names an
// instrument, 53 in an instrument zone names a sample.
constexpr std::uint16_t kGenInstrument = 41, kGenSampleId = 53;
// Readers interpolate past a sample's last point: the format asks for these
// silent points after each one.
constexpr std::uint64_t kPadPoints = 46;
// Record sizes as stored in the file. They are all even, so the tables written out never need a
// pad byte.
constexpr std::size_t kPhdrSize = 38, kBagSize = 4, kModSize = 10, kGenSize = 4, kInstSize = 22,
                      kShdrSize = 46;
constexpr std::size_t kPhdrBank = 22, kPhdrBag = 24, kInstBag = 20;
constexpr std::size_t kShdrStart = 20, kShdrEnd = 24, kShdrLoopStart = 28, kShdrLoopEnd = 32, kShdrLink = 42,
                      kShdrType = 44;
// With any of these type bits set, the header's link field names another sample.
constexpr std::uint16_t kRightSample = 2, kLeftSample = 4, kLinkedSample = 8;
// What is read into memory whole; far above any real font's, and a bound on
// what a corrupt size can make this allocate.
constexpr std::uint32_t kMaxInfo = 1u << 20, kMaxPdta = 64u << 20;
// Bag, generator and modulator positions are stored in 16 bits, so no table may be indexed beyond
// this.
constexpr std::uint16_t kMaxIndex = 0xFFFF;

// SoundFont numbers are little-endian; building them from bytes works for any host byte order and
// any alignment.
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t U32(const std::uint8_t* p) { return U16(p) | std::uint32_t{U16(p + 2)} << 16; }
void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  Put16(p, static_cast<std::uint16_t>(v));
  Put16(p + 2, static_cast<std::uint16_t>(v >> 16));
}
// Packs four characters the way U32 reads them from the file, so tags compare as plain integers
// and Own32 writes them back in order: "RIFF" is 0x46464952.
constexpr std::uint32_t Id(const char* s) {
  return std::uint32_t(std::uint8_t(s[0])) | std::uint32_t(std::uint8_t(s[1])) << 8 |
         std::uint32_t(std::uint8_t(s[2])) << 16 | std::uint32_t(std::uint8_t(s[3])) << 24;
}

// `body` is the offset just past the 8-byte header, in the coordinates of the reader used; `size`
// counts neither that header nor a pad byte.
struct Chunk {
  std::uint32_t id;
  std::uint64_t body;
  std::uint32_t size;
};

// The tests run in this order so that no unsigned subtraction wraps: `at` is compared with `end`
// before their difference is taken, and that leaves `body` at most `end`.
std::optional<Chunk> ReadChunk(const ReadAt& read, std::uint64_t at, std::uint64_t end) {
  std::uint8_t header[8];
  if (at > end || end - at < 8 || !read(at, 8, header)) return std::nullopt;
  const Chunk chunk{U32(header), at + 8, U32(header + 4)};
  if (chunk.size > end - chunk.body) return std::nullopt;
  return chunk;
}

// The chunks filling [begin, end); nullopt when one overruns it.
std::optional<std::vector<Chunk>> Chunks(const ReadAt& read, std::uint64_t begin, std::uint64_t end) {
  std::vector<Chunk> chunks;
  std::uint64_t at = begin;
  // Fewer than 8 bytes left cannot hold a header and are ignored.
  while (at < end && end - at >= 8) {
    const auto chunk = ReadChunk(read, at, end);
    if (!chunk) return std::nullopt;
    chunks.push_back(*chunk);
    // Chunks start at even distances: one of 5 bytes at 0 has its body at 8 and the next chunk at
    // 14. A missing last pad puts `at` one past `end`, which ends the loop.
    at = chunk->body + chunk->size + (chunk->size & 1);
  }
  return chunks;
}

// The type of a LIST chunk, 0 for other chunks.
std::uint32_t ListType(const ReadAt& read, const Chunk& chunk) {
  // The type is the first four bytes of the body, so callers find the list's content at body + 4.
  // A nonzero result also proves that the size is at least 4.
  std::uint8_t type[4];
  if (chunk.id != Id("LIST") || chunk.size < 4 || !read(chunk.body, 4, type)) return 0;
  return U32(type);
}

// The reader keeps a reference, so the bytes must outlive it.
ReadAt MemoryReader(const Bytes& bytes) {
  return [&bytes](std::uint64_t offset, std::size_t size, std::uint8_t* out) {
    if (offset > bytes.size() || size > bytes.size() - offset) return false;
    std::memcpy(out, bytes.data() + offset, size);
    return true;
  };
}

// A view of fixed-size records inside memory owned elsewhere; `count` includes the terminal
// record.
struct Table {
  const std::uint8_t* data = nullptr;
  std::size_t count = 0;
  std::size_t record = 0;
  const std::uint8_t* at(std::size_t i) const { return data + i * record; }
};

// Headers (presets or instruments) with their zones.
struct Layer {
  Table headers, bags, mods, gens;
  std::size_t bagField;
  std::uint16_t targetGen;  // the generator naming the next layer's item
};

// The same four tables rebuilt, as bytes ready to be written.
struct LayerOut {
  Bytes headers, bags, mods, gens;
};

// The zones of header `h`, after checking every index they hold: the half-open
// ranges of bags and, per bag, of generators and modulators.
bool BagRange(const Layer& layer, std::size_t h, std::size_t* b0, std::size_t* b1) {
  // A header's zones end where the next header's begin, so the terminal header can close a range
  // but has none of its own.
  if (h + 1 >= layer.headers.count) return false;
  *b0 = U16(layer.headers.at(h) + layer.bagField);
  *b1 = U16(layer.headers.at(h + 1) + layer.bagField);
  // Bag b1 itself must exist, since its entry closes the last zone in the range.
  if (*b0 > *b1 || *b1 >= layer.bags.count) return false;
  for (std::size_t j = *b0; j < *b1; ++j) {
    const std::uint8_t* bag = layer.bags.at(j);
    const std::uint8_t* next = layer.bags.at(j + 1);
    // The end may equal the count because the range is half-open; a decreasing pair would make the
    // range run backwards.
    if (U16(bag) > U16(next) || U16(next) > layer.gens.count) return false;
    if (U16(bag + 2) > U16(next + 2) || U16(next + 2) > layer.mods.count) return false;
  }
  return true;
}

// The items of the next layer that the kept headers use; nullopt when an index
// is out of range. `targetCount` counts the next layer's items, its terminal
// record excluded.
std::optional<std::set<std::uint16_t>> Targets(const Layer& layer, const std::vector<std::size_t>& keep,
                                               std::size_t targetCount) {
  std::set<std::uint16_t> targets;
  for (std::size_t h : keep) {
    std::size_t b0, b1;
    if (!BagRange(layer, h, &b0, &b1)) return std::nullopt;
    for (std::size_t j = b0; j < b1; ++j) {
      for (std::size_t g = U16(layer.bags.at(j)); g < U16(layer.bags.at(j + 1)); ++g) {
        const std::uint8_t* gen = layer.gens.at(g);
        // A zone without this generator, such as a global one, names no item and adds nothing.
        if (U16(gen) != layer.targetGen) continue;
        if (U16(gen + 2) >= targetCount) return std::nullopt;
        // The set drops repeats and keeps ascending order, which the renumbering depends on.
        targets.insert(U16(gen + 2));
      }
    }
  }
  return targets;
}

void Append(Bytes& out, const std::uint8_t* data, std::size_t size) {
  out.insert(out.end(), data, data + size);
}

// The kept headers with their zones, renumbered, each table closed by its
// terminal record. Indices were checked by Targets.
std::optional<LayerOut> Emit(const Layer& layer, const std::vector<std::size_t>& keep,
                             const std::map<std::uint16_t, std::uint16_t>& remap) {
  LayerOut out;
  std::size_t bags = 0, gens = 0, mods = 0;
  // Opens a zone at the counts reached so far, so it must run before the zone's generators and
  // modulators are appended. The terminal bag goes through it too, which checks the totals left by
  // the last zone.
  auto addBag = [&] {
    if (gens > kMaxIndex || mods > kMaxIndex || bags >= kMaxIndex) return false;
    std::uint8_t bag[kBagSize];
    Put16(bag, static_cast<std::uint16_t>(gens));
    Put16(bag + 2, static_cast<std::uint16_t>(mods));
    Append(out.bags, bag, kBagSize);
    ++bags;
    return true;
  };
  // Copies the record whole and then overwrites its bag index with the number of bags written so
  // far, so it must run before the header's own bags are added.
  auto addHeader = [&](std::size_t h) {
    Append(out.headers, layer.headers.at(h), layer.headers.record);
    Put16(out.headers.data() + out.headers.size() - layer.headers.record + layer.bagField,
          static_cast<std::uint16_t>(bags));
  };
  for (std::size_t h : keep) {
    std::size_t b0, b1;
    if (!BagRange(layer, h, &b0, &b1)) return std::nullopt;
    addHeader(h);
    for (std::size_t j = b0; j < b1; ++j) {
      if (!addBag()) return std::nullopt;
      const std::size_t g0 = U16(layer.bags.at(j)), g1 = U16(layer.bags.at(j + 1));
      for (std::size_t g = g0; g < g1; ++g) {
        Append(out.gens, layer.gens.at(g), kGenSize);
        // Taken after the append, which may have moved the buffer.
        std::uint8_t* gen = out.gens.data() + out.gens.size() - kGenSize;
        // The lookup cannot fail: Targets collected each such index from these same headers.
        if (U16(gen) == layer.targetGen) Put16(gen + 2, remap.at(U16(gen + 2)));
      }
      gens += g1 - g0;
      const std::size_t m0 = U16(layer.bags.at(j) + 2), m1 = U16(layer.bags.at(j + 1) + 2);
      for (std::size_t m = m0; m < m1; ++m) Append(out.mods, layer.mods.at(m), kModSize);
      mods += m1 - m0;
    }
  }
  // The terminal header gets the total bag count, and the extra bag after it holds the final
  // generator and modulator counts, closing the last ranges.
  addHeader(layer.headers.count - 1);
  if (!addBag()) return std::nullopt;
  out.mods.resize(out.mods.size() + kModSize, 0);
  out.gens.resize(out.gens.size() + kGenSize, 0);
  return out;
}

// Old indices become their rank: {3, 7, 9} maps to 0, 1, 2. The size is read before the insertion,
// so the first entry gets 0.
std::map<std::uint16_t, std::uint16_t> Renumber(const std::set<std::uint16_t>& kept) {
  std::map<std::uint16_t, std::uint16_t> remap;
  for (std::uint16_t old : kept) remap.emplace(old, static_cast<std::uint16_t>(remap.size()));
  return remap;
}

// A stretch of the original's sample points that the subset carries.
struct Run {
  std::uint32_t start;
  std::uint32_t points;
};

}  // namespace

// Appends to a Subset from front to back. Each piece starts at the current size, so pieces leave
// no gap or overlap for Subset::Read to handle.
class Writer {
 public:
  Writer() : subset_(std::make_shared<Subset>()) {}
  void Own(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    Subset& s = *subset_;
    // Consecutive writes of own bytes extend one piece; a new one begins only after original data
    // or zeros.
    if (s.pieces_.empty() || s.pieces_.back().source != Subset::Source::kOwn)
      s.pieces_.push_back({s.size_, 0, Subset::Source::kOwn, s.own_.size()});
    s.own_.insert(s.own_.end(), data, data + size);
    s.pieces_.back().size += size;
    s.size_ += size;
  }
  void Own(const Bytes& bytes) { Own(bytes.data(), bytes.size()); }
  void Own32(std::uint32_t v) {
    std::uint8_t b[4];
    Put32(b, v);
    Own(b, 4);
  }
  // The narrowing loses nothing because Build limits the whole file's size before it writes.
  void ChunkHeader(std::uint32_t id, std::uint64_t size) {
    Own32(id);
    Own32(static_cast<std::uint32_t>(size));
  }
  void Original(std::uint64_t from, std::uint64_t size) { Add(Subset::Source::kOriginal, from, size); }
  void Zero(std::uint64_t size) { Add(Subset::Source::kZero, 0, size); }
  std::shared_ptr<const Subset> Finish(int presetCount, std::uint64_t samplePoints) {
    subset_->presetCount_ = presetCount;
    subset_->samplePoints_ = samplePoints;
    return subset_;
  }

 private:
  void Add(Subset::Source source, std::uint64_t from, std::uint64_t size) {
    // An empty piece would share its start with the next one; leaving it out keeps the starts
    // distinct for the search in Read.
    if (size == 0) return;
    subset_->pieces_.push_back({subset_->size_, size, source, from});
    subset_->size_ += size;
  }
  std::shared_ptr<Subset> subset_;
};

bool Subset::Read(std::uint64_t offset, std::size_t size, std::uint8_t* out, const ReadAt& original) const {
  if (offset > size_ || size > size_ - offset) return false;
  // Pieces tile [0, size_): the one holding `offset` is the last starting at or before it.
  const auto after = std::upper_bound(pieces_.begin(), pieces_.end(), offset,
                                      [](std::uint64_t o, const Piece& p) { return o < p.at; });
  // The first piece starts at 0, so for a nonempty read the search result is past the beginning
  // and the subtraction is valid. For an empty read the index may be meaningless, but the loop
  // does not run.
  for (auto i = static_cast<std::size_t>(after - pieces_.begin()) - 1; size > 0; ++i) {
    const Piece& piece = pieces_[i];
    // Only the first piece can be entered midway; later ones are reached exactly at their start.
    const std::uint64_t within = offset - piece.at;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, piece.size - within));
    switch (piece.source) {
      case Source::kOwn: std::memcpy(out, own_.data() + piece.from + within, n); break;
      case Source::kOriginal:
        // A failure here may leave the earlier part of `out` already filled.
        if (!original(piece.from + within, n, out)) return false;
        break;
      case Source::kZero: std::memset(out, 0, n); break;
    }
    out += n;
    offset += n;
    size -= n;
  }
  return true;
}

std::shared_ptr<const Subset> Build(std::uint64_t fileSize, const ReadAt& original) {
  // Refuses ranges outside the file before the caller's reader sees them, whatever the chunk sizes
  // claim.
  const ReadAt read = [&](std::uint64_t offset, std::size_t size, std::uint8_t* out) {
    return offset <= fileSize && size <= fileSize - offset && original(offset, size, out);
  };

  // The three lists of a SoundFont 2 file.
  const auto riff = ReadChunk(read, 0, fileSize);
  if (!riff || riff->id != Id("RIFF") || riff->size < 4) return nullptr;
  std::uint8_t form[4];
  if (!read(riff->body, 4, form) || U32(form) != Id("sfbk")) return nullptr;
  const auto top = Chunks(read, riff->body + 4, riff->body + riff->size);
  if (!top) return nullptr;
  std::optional<Chunk> info, sdta, pdta;
  for (const Chunk& chunk : *top) {
    const std::uint32_t type = ListType(read, chunk);
    // The first list of each type counts; repeats and unknown chunks are ignored.
    if (type == Id("INFO") && !info) info = chunk;
    if (type == Id("sdta") && !sdta) sdta = chunk;
    if (type == Id("pdta") && !pdta) pdta = chunk;
  }
  // Odd list sizes would leave a pad byte SoundFont readers do not skip.
  if (!info || !sdta || !pdta || info->size % 2 != 0) return nullptr;

  // INFO, carried over whole; its version decides whether 24-bit data counts
  // and rules out compressed (version 3) sample data.
  if (info->size > kMaxInfo) return nullptr;
  // Without its type, which is written back separately. ListType has already shown the size to be
  // at least 4.
  Bytes infoBody(info->size - 4);
  if (!read(info->body + 4, infoBody.size(), infoBody.data())) return nullptr;
  const ReadAt infoRead = MemoryReader(infoBody);
  const auto infoChunks = Chunks(infoRead, 0, infoBody.size());
  if (!infoChunks) return nullptr;
  // Stays -1 when no version chunk is found, which then fails the test for major version 2.
  int major = -1, minor = -1;
  for (const Chunk& chunk : *infoChunks) {
    if (chunk.id == Id("ifil") && chunk.size == 4) {
      major = U16(infoBody.data() + chunk.body);
      minor = U16(infoBody.data() + chunk.body + 2);
    }
  }
  if (major != 2) return nullptr;

  // The sample data: 16-bit points, then perhaps their low bytes (sm24),
  // which readers use only from version 2.04 and when sized to match.
  const auto sdtaChunks = Chunks(read, sdta->body + 4, sdta->body + sdta->size);
  if (!sdtaChunks || sdtaChunks->empty() || (*sdtaChunks)[0].id != Id("smpl")) return nullptr;
  const Chunk smpl = (*sdtaChunks)[0];
  // An odd last byte is not a point and is dropped.
  const std::uint64_t points = smpl.size / 2;
  std::optional<Chunk> sm24;
  // One low byte per point, padded to an even size: 5 points need exactly 6 bytes. Otherwise the
  // data is treated as 16-bit only.
  if (sdtaChunks->size() > 1 && (*sdtaChunks)[1].id == Id("sm24") && minor >= 4 &&
      (*sdtaChunks)[1].size == points + points % 2)
    sm24 = (*sdtaChunks)[1];

  // The preset data, in the order the format fixes.
  if (pdta->size > kMaxPdta) return nullptr;
  Bytes pdtaBody(pdta->size - 4);
  if (!read(pdta->body + 4, pdtaBody.size(), pdtaBody.data())) return nullptr;
  const auto pdtaChunks = Chunks(MemoryReader(pdtaBody), 0, pdtaBody.size());
  static constexpr std::array<std::pair<const char*, std::size_t>, 9> kTables = {{
      {"phdr", kPhdrSize},
      {"pbag", kBagSize},
      {"pmod", kModSize},
      {"pgen", kGenSize},
      {"inst", kInstSize},
      {"ibag", kBagSize},
      {"imod", kModSize},
      {"igen", kGenSize},
      {"shdr", kShdrSize},
  }};
  // The nine tables are matched by position, so they must come first and in this order; chunks
  // after them are ignored.
  if (!pdtaChunks || pdtaChunks->size() < kTables.size()) return nullptr;
  std::array<Table, 9> tables;
  for (std::size_t i = 0; i < kTables.size(); ++i) {
    const Chunk& chunk = (*pdtaChunks)[i];
    const char* name = kTables[i].first;
    if (chunk.id != Id(name) || chunk.size % kTables[i].second != 0) return nullptr;
    // The tables point into pdtaBody, which must stay unchanged until the new tables have been
    // built.
    tables[i] = {pdtaBody.data() + chunk.body, chunk.size / kTables[i].second, kTables[i].second};
  }
  // Both layers have the same shape, so Targets and Emit serve for each, told apart by the bag
  // field's offset and the generator to follow.
  const Layer presets{tables[0], tables[1], tables[2], tables[3], kPhdrBag, kGenInstrument};
  const Layer instruments{tables[4], tables[5], tables[6], tables[7], kInstBag, kGenSampleId};
  const Table& samples = tables[8];
  // Each header table ends with a terminal record; the bag tables too.
  if (presets.headers.count < 1 || instruments.headers.count < 1 || samples.count < 1 ||
      presets.bags.count < 1 || instruments.bags.count < 1)
    return nullptr;

  // Bank 128 and what it uses.
  std::vector<std::size_t> keptPresets;
  for (std::size_t h = 0; h + 1 < presets.headers.count; ++h) {
    if (U16(presets.headers.at(h) + kPhdrBank) == kPercussionBank) keptPresets.push_back(h);
  }
  if (keptPresets.empty()) return nullptr;
  const auto instrumentSet = Targets(presets, keptPresets, instruments.headers.count - 1);
  if (!instrumentSet) return nullptr;
  // Ascending, like the ranks Renumber gives, so the n-th header Emit writes is the one that
  // references call n.
  const std::vector<std::size_t> keptInstruments(instrumentSet->begin(), instrumentSet->end());
  auto sampleSet = Targets(instruments, keptInstruments, samples.count - 1);
  if (!sampleSet) return nullptr;
  // A stereo sample's partner comes along, so that the link stays valid.
  for (std::vector<std::uint16_t> todo(sampleSet->begin(), sampleSet->end()); !todo.empty();) {
    const std::uint8_t* header = samples.at(todo.back());
    todo.pop_back();
    const std::uint16_t link = U16(header + kShdrLink);
    // Only a newly inserted partner is queued, so a pair linking to each other ends: with 4 kept,
    // 5 is added, and 5's link back to 4 adds nothing.
    if ((U16(header + kShdrType) & (kRightSample | kLeftSample | kLinkedSample)) != 0 &&
        link < samples.count - 1 && sampleSet->insert(link).second)
      todo.push_back(link);
  }

  // Numbered only after the stereo partners have joined, since they shift the ranks.
  const auto instrumentIndex = Renumber(*instrumentSet);
  const auto sampleIndex = Renumber(*sampleSet);
  const auto presetOut = Emit(presets, keptPresets, instrumentIndex);
  const auto instrumentOut = Emit(instruments, keptInstruments, sampleIndex);
  if (!presetOut || !instrumentOut) return nullptr;

  // The samples' points, packed; headers sharing the same points share them.
  std::vector<Run> runs;
  // From a stretch's start and end in the original to its first point in the packed data.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint64_t> placed;
  std::uint64_t packed = 0;
  Bytes shdr;
  for (std::uint16_t s : *sampleSet) {
    Append(shdr, samples.at(s), kShdrSize);
    std::uint8_t* header = shdr.data() + shdr.size() - kShdrSize;
    const std::uint32_t start = U32(header + kShdrStart), end = U32(header + kShdrEnd);
    if (start > end || end > points) return nullptr;
    // Leaves an existing entry alone, so `where` is the stretch's place whether it is new or
    // shared.
    auto [where, added] = placed.emplace(std::make_pair(start, end), packed);
    if (added) {
      runs.push_back({start, end - start});
      // A first sample at 1000 to 1500 is placed at 0 and takes 546 points with its padding, so
      // the next new stretch begins at 546.
      packed += end - start + kPadPoints;
      // Offsets are 32-bit and the chunk's size, in bytes, too.
      if (packed > 0x7FFF0000u) return nullptr;
    }
    // Signed, as a sample can move either way: one starting at 1000 and placed at 546 shifts by
    // -454, taking a loop start of 1100 to 646.
    const std::int64_t shift = static_cast<std::int64_t>(where->second) - start;
    // Loop points were not checked against the sample; clamping keeps a stray one from wrapping
    // around.
    auto rebase = [shift](std::uint32_t v) {
      return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v + shift, 0, 0xFFFFFFFF));
    };
    Put32(header + kShdrStart, rebase(start));
    Put32(header + kShdrEnd, rebase(end));
    Put32(header + kShdrLoopStart, rebase(U32(header + kShdrLoopStart)));
    Put32(header + kShdrLoopEnd, rebase(U32(header + kShdrLoopEnd)));
    // The link must follow the new numbering; one to a sample left behind becomes 0.
    const auto link = sampleIndex.find(U16(header + kShdrLink));
    Put16(header + kShdrLink, link != sampleIndex.end() ? link->second : 0);
  }
  Append(shdr, samples.at(samples.count - 1), kShdrSize);

  const std::array<std::pair<const char*, const Bytes*>, 9> pdtaOut = {{
      {"phdr", &presetOut->headers},
      {"pbag", &presetOut->bags},
      {"pmod", &presetOut->mods},
      {"pgen", &presetOut->gens},
      {"inst", &instrumentOut->headers},
      {"ibag", &instrumentOut->bags},
      {"imod", &instrumentOut->mods},
      {"igen", &instrumentOut->gens},
      {"shdr", &shdr},
  }};
  // Starts with the list's type; each table then adds its 8-byte header and its records.
  std::uint64_t pdtaSize = 4;
  for (const auto& table : pdtaOut) pdtaSize += 8 + table.second->size();
  const std::uint64_t sm24Size = sm24 ? packed + packed % 2 : 0;
  // The type, the smpl header and two bytes per point: 1092 packed points give 2196, or 3296 with
  // the low bytes.
  const std::uint64_t sdtaSize = 4 + 8 + 2 * packed + (sm24 ? 8 + sm24Size : 0);
  // These sums must match what the writer emits below, byte for byte. The INFO size already
  // includes its type, while the RIFF header itself is not counted.
  const std::uint64_t riffSize = 4 + 8 + info->size + 8 + sdtaSize + 8 + pdtaSize;
  if (riffSize > 0xFFFFFFF0u) return nullptr;

  Writer w;
  w.ChunkHeader(Id("RIFF"), riffSize);
  w.Own32(Id("sfbk"));
  w.ChunkHeader(Id("LIST"), info->size);
  w.Own32(Id("INFO"));
  w.Own(infoBody);
  w.ChunkHeader(Id("LIST"), sdtaSize);
  w.Own32(Id("sdta"));
  w.ChunkHeader(Id("smpl"), 2 * packed);
  // Same order and padding as when the stretches were placed, so the offsets in the sample headers
  // hold.
  for (const Run& run : runs) {
    w.Original(smpl.body + 2 * std::uint64_t{run.start}, 2 * std::uint64_t{run.points});
    w.Zero(2 * kPadPoints);
  }
  if (sm24) {
    w.ChunkHeader(Id("sm24"), sm24Size);
    for (const Run& run : runs) {
      // The same stretches again at one byte per point, which keeps each low byte at the index of
      // its 16-bit point.
      w.Original(sm24->body + run.start, run.points);
      w.Zero(kPadPoints);
    }
    w.Zero(packed % 2);
  }
  w.ChunkHeader(Id("LIST"), pdtaSize);
  w.Own32(Id("pdta"));
  // The order of pdtaOut is the one Build itself demands when reading.
  for (const auto& [name, bytes] : pdtaOut) {
    w.ChunkHeader(Id(name), bytes->size());
    w.Own(*bytes);
  }
  // The point count includes the padding after each stretch.
  return w.Finish(static_cast<int>(keptPresets.size()), packed);
}

// Produces the whole subset in memory, with one reader serving both the build and the copying of
// sample data.
std::optional<std::vector<std::uint8_t>> SubsetOf(const std::vector<std::uint8_t>& file) {
  const ReadAt read = MemoryReader(file);
  const auto subset = Build(file.size(), read);
  if (!subset) return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(subset->size()));
  if (!subset->Read(0, bytes.size(), bytes.data(), read)) return std::nullopt;
  return bytes;
}

}  // namespace percussion_soundfont
