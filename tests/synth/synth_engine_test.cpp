#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>

#include "midi/message_time.h"
#include "midi/synth/fractional_delay.h"
#include "support/onsets.h"
#include "synth/synth_fixture.h"

namespace {

constexpr int kSideStick = 37;
constexpr int kCrash = 49;  // rings for seconds: shows what cuts it
constexpr std::int64_t kCutFade = 96;  // 2 ms

TEST_F(SynthEngineTest, EveryPercussionKeySounds) {
  SynthRun& run = *run_;
  for (int key = 35; key <= 81; ++key) {
    SCOPED_TRACE(key);
    const std::int64_t start = run.Frames() + 256;
    ASSERT_EQ(run.Post(NoteOn(key), start), MMSYSERR_NOERROR);
    run.Render(24000);
    EXPECT_GT(std::max(Peak(run.left, start), Peak(run.right, start)), 0.01f);
    run.Post(kPercussionAllSoundOff, run.Frames());  // the next key starts from silence
    run.Render(512);
  }
}

// The click is heard at the frame its stamp names, whatever the block
// layout: it starts its own lead ahead, and the frames before stay exactly
// silent.
TEST_F(SynthEngineTest, ClickIsHeardAtItsStampedFrame) {
  const int onset = ClickOnset(kSideStick);
  // Where the sound starts within the click itself.
  run_->Post(NoteOn(kSideStick), 4800);
  run_->Render(8192);
  const std::int64_t leadIn = FirstSound(run_->left) - (4800 - onset);
  ASSERT_GE(leadIn, 0);
  ASSERT_EQ(HeardFrame(run_->left, run_->right), 4800);

  for (const int block : {128, 256, 441}) {
    for (const std::int64_t frame : {100, 127, 128, 129, 255, 1000, 4799}) {
      SCOPED_TRACE(::testing::Message() << "block " << block << ", frame " << frame);
      SynthRun& run = Fresh();
      run.Post(NoteOn(kSideStick), frame);
      run.Render(8192, block);
      EXPECT_EQ(HeardFrame(run.left, run.right), frame);
      EXPECT_EQ(FirstSound(run.left), frame - onset + leadIn);
    }
  }
}

// Between frames a click rings a little before its onset (its fractional
// delay's pre-ring): however the blocks fall, even with the onset in a block's
// first frames, the sound is the same as rendered in one piece.
TEST_F(SynthEngineTest, AClickBetweenFramesSoundsTheSameWhateverTheBlocks) {
  auto renderWith = [](int block, std::int64_t frame) {
    auto run = SynthRun::Make();
    run->engine->Prepare(kSideStick, 127);
    const std::int64_t stamp = SynthRun::HeardNs(frame) + 7'700;  // 0.37 of a frame later
    run->engine->Post(NoteOn(kSideStick), stamp);
    run->Render(8192, block);
    return run->left;
  };
  for (const std::int64_t frame : {std::int64_t{1000}, std::int64_t{1029}, std::int64_t{1152}, std::int64_t{1157}}) {
    const std::vector<float> whole = renderWith(8192, frame);
    for (const int block : {128, 256, 441}) {
      SCOPED_TRACE(::testing::Message() << "block " << block << ", frame " << frame);
      const std::vector<float> blocks = renderWith(block, frame);
      ASSERT_EQ(blocks.size(), whole.size());
      for (std::size_t i = 0; i < whole.size(); ++i) ASSERT_EQ(blocks[i], whole[i]) << "frame " << i;
    }
  }
}

// A note-on that can still be heard within a millisecond of its stamp plays at
// once; a later one is dropped, and so is one after a long stall. A message
// sent "as soon as possible" starts the next block.
TEST_F(SynthEngineTest, LateNotePlaysAtOnceOnlyWithinAMillisecond) {
  struct Case {
    const char* name;
    std::int64_t lateFrames;  // 48 frames = 1 ms
    bool heard;
  };
  const Case cases[] = {{"on time", 0, true},   {"0.5 ms late", 24, true},   {"0.98 ms late", 47, true},
                        {"2 ms late", 96, false}, {"10 ms late", 480, false}, {"200 ms late", 9600, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SynthRun& run = Fresh();
    run.Render(4800);
    const std::int64_t now = run.Frames();
    run.Post(NoteOn(kSideStick), now - c.lateFrames);
    run.Render(4800);
    if (c.heard) {
      EXPECT_GE(FirstSound(run.left), now);
      EXPECT_LT(FirstSound(run.left), now + 64);
    } else {
      EXPECT_EQ(Peak(run.left, now), 0.0f);
    }
  }
  SynthRun& run = Fresh();
  run.Render(4800);
  const std::int64_t now = run.Frames();
  run.engine->Post(NoteOn(kSideStick), kAsSoonAsPossible);
  run.Render(4800);
  EXPECT_GE(FirstSound(run.left), now);
  EXPECT_LT(FirstSound(run.left), now + 64);
}

// A retraction takes back the note-ons sent ahead to be heard from its time
// on, and only those: an earlier click, a note-off and a controller stay, and
// a note-on posted after it plays (a new grid after a stop).
TEST_F(SynthEngineTest, RetractTakesBackOnlyNoteOnsFromItsTimeOn) {
  constexpr std::int64_t kEarly = 2000, kFrom = 4800, kLate = 7000, kAfter = 30000;
  auto lone = SynthRun::Make();  // the early click alone
  lone->Post(NoteOn(kSideStick), kEarly);
  lone->Render(48000);

  SynthRun& run = *run_;
  run.Post(NoteOn(kSideStick), kEarly);
  run.Post(NoteOn(kSideStick), kLate);
  run.Post(0x2007B9, kLate);  // channel volume 32 of 127
  ASSERT_EQ(run.engine->Retract(SynthRun::StampFor(kFrom)), MMSYSERR_NOERROR);
  run.Post(NoteOn(kSideStick), kAfter);
  run.Render(48000);
  const std::int64_t newStarts = kAfter - ClickOnset(kSideStick);
  for (std::int64_t i = 0; i < newStarts; ++i) {
    ASSERT_EQ(run.left[static_cast<std::size_t>(i)], lone->left[static_cast<std::size_t>(i)])
        << "frame " << i << ": only the early click sounds before the new note";
  }
  const float after = Peak(run.left, kAfter);
  EXPECT_GT(after, 0.0f) << "a note-on sent after the retraction plays";
  EXPECT_LT(after, Peak(lone->left) * 0.5f) << "the controller stayed";
}

// What the output has handed on but not yet played can be amended: a click
// wanted "as soon as possible" starts inside it, exactly as if it had been
// stamped there, and a retraction takes back a click already rendered there;
// the blocks after go on from the amended state.
TEST_F(SynthEngineTest, AmendStartsAClickAtOnceAndTakesOneBack) {
  constexpr int kWritten = 4800, kAmended = 2400, kStartAt = 480;
  constexpr std::int64_t kAt = kWritten - kAmended + kStartAt;
  // The reference: the click stamped to start at that frame (heard its onset on).
  const int onset = ClickOnset(kSideStick);
  auto stamped = SynthRun::Make();
  stamped->Post(NoteOn(kSideStick), kAt + onset);
  stamped->Render(24000);

  SynthRun& run = *run_;
  run.engine->Prepare(kSideStick, 127);
  run.Render(kWritten);
  run.engine->Post(NoteOn(kSideStick), kAsSoonAsPossible);
  const std::int64_t from = kWritten - kAmended;
  const int first = run.engine->Amend(run.left.data() + from, run.right.data() + from, kAmended, kStartAt,
                                      SynthRun::HeardNs(from));
  EXPECT_EQ(first, kStartAt - fractional_delay::kCenter);
  run.Render(24000 - kWritten);
  for (std::size_t i = 0; i < stamped->left.size(); ++i) {
    ASSERT_EQ(run.left[i], stamped->left[i]) << "frame " << i;
  }

  // Taken back: a click stamped inside the written frames, and one after them.
  SynthRun& back = Fresh();
  back.Post(NoteOn(kSideStick), 100);
  back.Post(NoteOn(kSideStick), kAt);
  back.Post(NoteOn(kSideStick), kWritten + 1000);
  back.Render(kWritten);
  ASSERT_GT(Peak(back.left, kAt), 0.01f);
  const float early = Peak(back.left, 100, 2000);
  ASSERT_EQ(back.engine->Retract(SynthRun::StampFor(kAt - 10)), MMSYSERR_NOERROR);
  const int taken = back.engine->Amend(back.left.data() + from, back.right.data() + from, kAmended, 0,
                                       SynthRun::HeardNs(from));
  EXPECT_LE(taken, kStartAt - fractional_delay::kCenter);
  back.Render(24000 - kWritten);
  // The first click alone, cut where the taken one started: a retraction
  // does not undo the cut (a beat later, its tail is long inaudible).
  auto lone = SynthRun::Make();
  lone->Post(NoteOn(kSideStick), 100);
  lone->Post(kPercussionAllSoundOff, kAt - onset);
  lone->Render(24000);
  float residue = 0;
  for (std::size_t i = static_cast<std::size_t>(kAt - onset); i < back.left.size(); ++i) {
    residue = std::max(residue, std::fabs(back.left[i] - lone->left[i]));
  }
  EXPECT_LT(residue, 1e-5f) << "what is left after the retraction is the first click alone";
  EXPECT_EQ(Peak(back.left, 100, 2000), early);
}

// Controllers and note-offs are never dropped, however late: a late channel
// volume still reaches the clicks after it.
TEST_F(SynthEngineTest, LateControllerIsStillApplied) {
  SynthRun& run = *run_;
  run.Post(NoteOn(kSideStick), 100);
  run.Render(9600);
  const float loud = Peak(run.left);
  run.Post(0x2007B9, run.Frames() - 9600);  // channel volume 32 of 127, 200 ms late
  run.Post(NoteOn(kSideStick), run.Frames() + 200);
  const std::int64_t at = run.Frames();
  run.Render(9600);
  EXPECT_GT(Peak(run.left, at), 0.0f);
  EXPECT_LT(Peak(run.left, at), loud * 0.5f);
}

// A click struck again is cut (within 2 ms) and replaced: what follows is the
// new click alone. A note-off does not cut it.
TEST_F(SynthEngineTest, RetriggerReplacesTheClickAndNoteOffDoesNot) {
  constexpr std::int64_t kFirst = 1000, kSecond = 1000 + 9600;
  auto lone = SynthRun::Make();
  lone->Post(NoteOn(kCrash), kSecond);
  lone->Render(48000);

  SynthRun& run = *run_;
  run.Post(NoteOn(kCrash), kFirst);
  run.Post(NoteOff(kCrash), kSecond);
  run.Post(NoteOn(kCrash), kSecond);
  run.Render(48000);
  ASSERT_GT(Peak(run.left, kFirst, kSecond), 0.01f);
  for (std::int64_t i = kSecond + kCutFade; i < run.Frames(); ++i) {
    ASSERT_EQ(run.left[static_cast<std::size_t>(i)], lone->left[static_cast<std::size_t>(i)]) << "frame " << i;
  }

  SynthRun& held = Fresh();
  held.Post(NoteOn(kCrash), kFirst);
  held.Post(NoteOff(kCrash), kSecond);
  held.Render(48000);
  EXPECT_GT(Peak(held.left, kSecond + 4800), 0.001f) << "the cymbal still rings after its note-off";
}

TEST_F(SynthEngineTest, AllSoundOffCutsClicks) {
  SynthRun& run = *run_;
  run.Post(NoteOn(kCrash), 100);
  run.Post(kPercussionAllSoundOff, 4800);
  run.Render(24000);
  EXPECT_GT(Peak(run.left, 100, 4800), 0.01f);
  EXPECT_EQ(Peak(run.left, 4800 + kCutFade), 0.0f);
}

TEST_F(SynthEngineTest, VolumeGainsEachSideApart) {
  struct Case {
    DWORD volume;
    double left, right;  // expected gain
  };
  const Case cases[] = {
      {0xFFFFFFFF, 1, 1},
      {0x00000000, 0, 0},
      {0x0000FFFF, 1, 0},
      {0xFFFF0000, 0, 1},
      {0x80008000, 0x8000 / 65535.0, 0x8000 / 65535.0},
      {0x40000001, 1 / 65535.0, 0x4000 / 65535.0},
  };
  float fullLeft = 0, fullRight = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.volume);
    SynthRun& run = Fresh();
    run.engine->SetVolume(c.volume);
    run.Post(NoteOn(kSideStick), 100);
    run.Render(9600);
    if (c.volume == 0xFFFFFFFF) {
      fullLeft = Peak(run.left);
      fullRight = Peak(run.right);
    }
    ASSERT_GT(std::min(fullLeft, fullRight), 0.01f);
    EXPECT_NEAR(Peak(run.left), fullLeft * c.left, fullLeft * 1e-5);
    EXPECT_NEAR(Peak(run.right), fullRight * c.right, fullRight * 1e-5);
    if (c.left == 0) {
      EXPECT_EQ(Peak(run.left), 0.0f);
    }
    if (c.right == 0) {
      EXPECT_EQ(Peak(run.right), 0.0f);
    }
  }
}

// A controller of the percussion channel changes later clicks: they are
// rendered afresh, not replayed from before the change.
TEST_F(SynthEngineTest, PercussionChannelVolumeReachesLaterClicks) {
  SynthRun& run = *run_;
  run.Post(NoteOn(kSideStick), 100);
  run.Render(9600);
  const float loud = Peak(run.left);
  run.Post(0x2007B9, 9700);  // channel volume 32 of 127
  run.Post(NoteOn(kSideStick), 9800);
  run.Render(9600);
  const float soft = Peak(run.left, 9800);
  EXPECT_GT(soft, 0.0f);
  EXPECT_LT(soft, loud * 0.5f);
}

TEST_F(SynthEngineTest, OtherChannelsPlayOnTheLiveSynth) {
  SynthRun& run = *run_;
  run.Post(0x0100C0, 0);               // program 1 on channel 1
  run.Post(NoteOn(60, 100, 0), 2400);  // middle C
  run.Render(9600);
  // FluidSynth starts a live note on its own 64-frame grid.
  EXPECT_EQ(Peak(run.left, 0, 2400), 0.0f);
  EXPECT_GT(Peak(run.left, 2400, 2400 + 64 + 480), 0.01f);
}

// An output may rest while the engine is idle: never while a click or a live
// note still sounds or a message waits, and every message queued tells it.
TEST_F(SynthEngineTest, IdleOnlyWhenNothingSoundsOrWaits) {
  SynthRun& run = *run_;
  std::atomic<int> queued{0};
  run.engine->SetQueuedHook([](void* count) { ++*static_cast<std::atomic<int>*>(count); }, &queued);
  EXPECT_TRUE(run.engine->Idle());

  struct Step {
    const char* what;
    std::function<void()> post;
  };
  const Step steps[] = {
      {"a click", [&] { run.Post(NoteOn(kSideStick), run.Frames() + 4800); }},
      {"a live note", [&] {
         run.Post(NoteOn(60, 100, 0), run.Frames() + 256);
         run.Post(NoteOff(60, 0), run.Frames() + 2400);
       }},
      {"a retraction", [&] { run.engine->Retract(kAsSoonAsPossible); }},
  };
  int expectedHooks = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.post();
    expectedHooks += step.what == std::string("a live note") ? 2 : 1;
    EXPECT_EQ(queued.load(), expectedHooks);
    EXPECT_FALSE(run.engine->Idle());  // queued, not yet taken
    const std::int64_t from = run.Frames();
    std::int64_t idleAt = -1;
    while (idleAt < 0 && run.Frames() - from < 5 * 48000) {
      run.Render(256);
      if (run.engine->Idle()) idleAt = run.Frames();
    }
    ASSERT_GE(idleAt, 0);
    // Idle comes with the block its last sound is in, and nothing follows.
    run.Render(4800);
    EXPECT_EQ(Peak(run.left, idleAt), 0.0f);
    EXPECT_EQ(Peak(run.right, idleAt), 0.0f);
    if (step.what != std::string("a retraction")) {
      EXPECT_GT(std::max(Peak(run.left, idleAt - 256, idleAt), Peak(run.right, idleAt - 256, idleAt)), 0.0f);
    }
  }
  run.engine->SetQueuedHook(nullptr, nullptr);
}

// The first note of a click not rendered yet does not wait for its render:
// the live synthesizer plays it, on its own 64-frame grid and with the
// sample's lead-in. Once the click is rendered, the notes after it are heard
// at their exact sample.
TEST_F(SynthEngineTest, FirstNoteOfANewClickPlaysLiveThenFromTheBuffer) {
  constexpr std::int64_t kAt = 1000;
  SynthRun& ready = *run_;
  ready.Post(NoteOn(kSideStick), kAt);
  ready.Render(4800);
  ASSERT_EQ(HeardFrame(ready.left, ready.right), kAt);

  SynthRun& run = Fresh();
  ASSERT_EQ(run.PostUnprepared(NoteOn(kSideStick), kAt), MMSYSERR_NOERROR);
  run.Render(4800);
  EXPECT_GT(Peak(run.left), 0.01f) << "the first note was not played";
  // Near its time: a block early at most, late by a block and a lead-in
  // (FluidR3_GM's side stick: 3.4 ms).
  const std::int64_t live = HeardFrame(run.left, run.right);
  EXPECT_GE(live, kAt - 64);
  EXPECT_LE(live, kAt + 64 + static_cast<std::int64_t>(0.005 * SynthRun::kRate));

  // The live note dies away (how soon depends on the SoundFont: FluidR3_GM's
  // side stick rings past a second).
  for (int i = 0; i < 200 && (i < 10 || Peak(run.left, run.Frames() - 480) != 0.0f); ++i) run.Render(4800);
  ASSERT_EQ(Peak(run.left, run.Frames() - 480), 0.0f);
  ASSERT_TRUE(run.engine->Prepare(kSideStick, 127));  // waits for the worker's render, if any
  const std::int64_t second = run.Frames() + kAt;
  ASSERT_EQ(run.PostUnprepared(NoteOn(kSideStick), second), MMSYSERR_NOERROR);
  run.Render(4800);
  const std::vector<float> afterLeft(run.left.begin() + (second - kAt), run.left.end());
  const std::vector<float> afterRight(run.right.begin() + (second - kAt), run.right.end());
  EXPECT_EQ(HeardFrame(afterLeft, afterRight), kAt);
}

TEST_F(SynthEngineTest, RejectsDataBytesWithoutStatus) {
  EXPECT_EQ(run_->Post(0x00007F25, 0), MMSYSERR_INVALPARAM);
  EXPECT_EQ(run_->Post(0x000000F8, 0), MMSYSERR_NOERROR);  // a clock tick: nothing to do
}

// With nothing rendering (the audio server gone), the queue fills and Post
// says so instead of blocking; once rendering resumes it drains.
TEST_F(SynthEngineTest, FullQueueFailsWithoutBlocking) {
  SynthRun& run = *run_;
  MMRESULT last = MMSYSERR_NOERROR;
  for (int i = 0; i < 5000 && last == MMSYSERR_NOERROR; ++i) last = run.Post(NoteOn(kSideStick), i);
  EXPECT_EQ(last, MMSYSERR_ERROR);
  for (int i = 0; i < 8; ++i) run.Render(SynthRun::kBlock);
  EXPECT_EQ(run.Post(NoteOn(kSideStick), run.Frames()), MMSYSERR_NOERROR);
}

// The tick thread and the UI thread send and change the volume while the
// audio thread renders (meant for ThreadSanitizer and AddressSanitizer).
TEST_F(SynthEngineTest, SendersAndRenderRunTogether) {
  SynthRun& run = *run_;
  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> rendered{0};
  // The tick sends as the program does, leaving new clicks to the worker; the
  // UI renders them first.
  auto sender = [&](int firstKey, bool prepare) {
    for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) {
      const int key = firstKey + i % 8;
      const std::int64_t at = rendered.load(std::memory_order_relaxed) + 2400;
      const MMRESULT off = run.Post(NoteOff(key), at);
      const MMRESULT on = prepare ? run.Post(NoteOn(key, 1 + i % 127), at)
                                  : run.PostUnprepared(NoteOn(key, 1 + i % 127), at);
      EXPECT_TRUE(off == MMSYSERR_NOERROR || off == MMSYSERR_ERROR);
      EXPECT_TRUE(on == MMSYSERR_NOERROR || on == MMSYSERR_ERROR);
      if (i % 16 == 0) run.engine->SetVolume(static_cast<DWORD>(1 + i % 255) * 0x01000100u);
      if (i % 64 == 0) run.Post(0x7F07B9, at);  // percussion volume: clicks are renewed
      std::this_thread::yield();
    }
  };
  std::thread tick(sender, 35, false), ui(sender, 60, true);
  for (int block = 0; block < 1500; ++block) {
    run.Render(SynthRun::kBlock);
    rendered.store(run.Frames(), std::memory_order_relaxed);
    std::this_thread::sleep_for(std::chrono::microseconds(100));  // senders keep up
  }
  stop = true;
  tick.join();
  ui.join();
  EXPECT_TRUE(std::all_of(run.left.begin(), run.left.end(), [](float v) { return std::isfinite(v); }));
  EXPECT_GT(Peak(run.left), 0.0f);
}

}  // namespace


// Clicks whose times fall between samples, sent a path latency ahead of when
// they are heard (waiting that long in the engine), start exactly at their
// times: each found, by correlation with the click itself, within a fiftieth
// of a frame (0.4 us) of where its time falls.
TEST_F(SynthEngineTest, ClicksStartBetweenSamplesAtEveryPathLatency) {
  // The click as placed on a whole frame: the engine's own copy of it.
  SynthRun& lone = *run_;
  constexpr std::int64_t kLoneAt = 1000;
  lone.Post(NoteOn(kSideStick), kLoneAt);
  lone.Render(8192);
  const std::vector<float> reference(lone.left.begin() + kLoneAt, lone.left.begin() + kLoneAt + 2048);
  ASSERT_GT(Peak(reference), 0.01f);

  struct Case {
    double latencyMs;
    double ppm;  // the device's true rate against the nominal one
  };
  const Case cases[] = {{10, 0}, {45, 0}, {150, 0}, {500, 0}, {45, 300}, {150, -300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.latencyMs << " ms, " << c.ppm << " ppm");
    SynthRun& run = Fresh();
    // Rendered ahead, as once a voice is chosen: the first click is from the buffer too.
    ASSERT_TRUE(run.engine->Prepare(kSideStick, 127));
    const double rate = SynthRun::kRate * (1 + c.ppm * 1e-6);
    auto heardNs = [&](std::int64_t frame) {
      return SynthRun::kStartNs + std::llround(static_cast<double>(frame) * 1e9 / rate);
    };
    const auto latencyNs = static_cast<std::int64_t>(c.latencyMs * 1e6);
    // 110 BPM from 0.6 s on: 545454545.45... ns apart, rarely on a frame.
    std::vector<std::int64_t> clickNs;
    for (int k = 0; k < 6; ++k) clickNs.push_back(SynthRun::kStartNs + 600'000'000 + std::llround(k * 6e10 / 110.0));
    std::size_t sent = 0;
    std::vector<float> l(SynthRun::kBlock), r(SynthRun::kBlock);
    for (std::int64_t frame = 0; frame < static_cast<std::int64_t>(rate * 4); frame += SynthRun::kBlock) {
      // Sent once the frames being rendered are heard within the latency.
      while (sent < clickNs.size() && heardNs(frame) + latencyNs >= clickNs[sent]) {
        run.engine->Post(NoteOn(kSideStick), clickNs[sent++]);
      }
      run.engine->Render(l.data(), r.data(), SynthRun::kBlock, heardNs(frame), rate);
      run.left.insert(run.left.end(), l.begin(), l.end());
    }
    ASSERT_EQ(sent, clickNs.size());
    for (std::size_t k = 0; k < clickNs.size(); ++k) {
      SCOPED_TRACE(k);
      const double expected = static_cast<double>(clickNs[k] - SynthRun::kStartNs) * rate / 1e9;
      EXPECT_NEAR(MatchClick(run.left, reference, expected), expected, 0.02);
    }
  }
}
