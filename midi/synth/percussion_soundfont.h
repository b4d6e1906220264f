#pragma once
// The drum kits (bank 128) of a SoundFont 2 file as a SoundFont 2 file of
// their own: the program only plays the percussion channel, and FluidSynth
// holds every sample of the files it loads. The presets of bank 128 keep
// their instruments, zones, generators and modulators (indices renumbered);
// each sample they use keeps its data and 24-bit part, rebased, followed by
// the 46 silent points SoundFont 2 readers rely on.
//
// The subset refers to the original file's sample data instead of holding a
// copy: whoever reads the subset supplies the original file's bytes, and the
// sample data then lives only in the reader's memory (FluidSynth's sample
// cache). No FluidSynth, no file access here.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace percussion_soundfont {

// Fills `out` with the `size` bytes of the original file at `offset`; false
// when it cannot.
using ReadAt = std::function<bool(std::uint64_t offset, std::size_t size, std::uint8_t* out)>;

class Subset {
 public:
  std::uint64_t size() const { return size_; }
  int presetCount() const { return presetCount_; }
  std::uint64_t samplePoints() const { return samplePoints_; }

  // Copies `size` bytes of the subset from `offset` to `out`, taking sample
  // data from `original`; false when out of range or `original` fails.
  bool Read(std::uint64_t offset, std::size_t size, std::uint8_t* out, const ReadAt& original) const;

 private:
  friend class Writer;
  enum class Source { kOwn, kOriginal, kZero };
  struct Piece {
    std::uint64_t at;  // where the piece starts in the subset
    std::uint64_t size;
    Source source;
    std::uint64_t from;  // offset in own_ or in the original file
  };
  std::vector<std::uint8_t> own_;
  std::vector<Piece> pieces_;
  std::uint64_t size_ = 0;
  int presetCount_ = 0;
  std::uint64_t samplePoints_ = 0;
};

// nullptr when the file is not a SoundFont 2 this can take apart (truncated,
// inconsistent, compressed) or has no preset of bank 128. `fileSize`: the
// original's size in bytes; `original` is only asked for ranges inside it.
std::shared_ptr<const Subset> Build(std::uint64_t fileSize, const ReadAt& original);

// The subset of a file held in memory, whole; nullopt as Build.
std::optional<std::vector<std::uint8_t>> SubsetOf(const std::vector<std::uint8_t>& file);

}  // namespace percussion_soundfont
