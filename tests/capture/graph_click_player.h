#pragma once
// Plays a click every `periodSeconds` into PipeWire's default sink through a
// stream of the graph's own (or, given a `playerName`, into whatever the
// caller links that node's port "<playerName>:output_MONO" to), and notes when the graph says each click's first
// sample is heard: the block a stream writes in a cycle is played in the
// next, after the device's delay and what the stream still holds.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class GraphClickPlayer {
 public:
  GraphClickPlayer(double sampleRate, double periodSeconds, const char* playerName = nullptr);
  ~GraphClickPlayer();
  GraphClickPlayer(const GraphClickPlayer&) = delete;
  GraphClickPlayer& operator=(const GraphClickPlayer&) = delete;

  bool Ok() const { return ok_; }
  // The clicks heard so far.
  std::vector<std::int64_t> HeardNs() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
  bool ok_ = false;
};
