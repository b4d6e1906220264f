#include "midi/synth/builtin_synth.h"

#include <fluidsynth.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "midi/synth/audio_output.h"
#include "midi/synth/click_sound.h"
#include "midi/synth/synth_engine.h"

namespace {

constexpr char kName[] = "Built-in GM Synth (FluidSynth)";
static_assert(sizeof kName <= MAXPNAMELEN);
constexpr double kSampleRate = 48000;
constexpr WORD kVoices = 256;  // FluidSynth's default polyphony
// The classic capability bits: the device has a volume, with left and right apart.
constexpr DWORD kSupportsVolume = 0x0001;
constexpr DWORD kSupportsLeftRightVolume = 0x0002;
constexpr WORD kUnknownManufacturer = 0xFFFF;

class BuiltinSynthPort final : public MidiOutPort {
 public:
  BuiltinSynthPort(std::unique_ptr<SynthEngine> engine, std::unique_ptr<AudioOutput> output)
      : engine_(std::move(engine)), output_(std::move(output)) {}

  ~BuiltinSynthPort() override { Close(); }

  MMRESULT Send(DWORD msg, std::int64_t whenNs) override {
    return engine_ ? engine_->Post(msg, whenNs) : MMSYSERR_INVALHANDLE;
  }

  std::int64_t LatencyNs() const override { return output_ ? output_->LatencyNs() : 0; }

  MMRESULT Retract(std::int64_t fromNs) override {
    return engine_ ? engine_->Retract(fromNs) : MMSYSERR_INVALHANDLE;
  }

  MMRESULT PrepareNote(DWORD msg) override {
    if (!engine_) return MMSYSERR_INVALHANDLE;
    const ShortMessage message = DecodeShortMessage(msg);
    if (!message.IsNoteOn() || message.channel != click_sound::kPercussionChannel) {
      return MMSYSERR_NOTSUPPORTED;  // the live synthesizer plays these
    }
    return engine_->Prepare(message.data1, message.data2) ? MMSYSERR_NOERROR : MMSYSERR_INVALPARAM;
  }

  MMRESULT SetVolume(DWORD volume) override {
    if (!engine_) return MMSYSERR_INVALHANDLE;
    engine_->SetVolume(volume);
    return MMSYSERR_NOERROR;
  }

  MMRESULT Close() override {
    if (!engine_) return MMSYSERR_INVALHANDLE;
    output_.reset();  // rendering stops before the engine goes
    engine_.reset();
    return MMSYSERR_NOERROR;
  }

 private:
  std::unique_ptr<SynthEngine> engine_;
  std::unique_ptr<AudioOutput> output_;
};

class BuiltinSynthDevice final : public MidiOutDevice {
 public:
  explicit BuiltinSynthDevice(BuiltinSynthOptions options) : options_(std::move(options)) {}

  MMRESULT GetCaps(MIDIOUTCAPSA& caps) override {
    caps = MIDIOUTCAPSA{};
    caps.wMid = kUnknownManufacturer;
    caps.wPid = kUnknownManufacturer;
    int major = 0, minor = 0, micro = 0;
    fluid_version(&major, &minor, &micro);
    caps.vDriverVersion = static_cast<MMVERSION>((major << 8) | minor);
    std::memcpy(caps.szPname, kName, sizeof kName);
    caps.wTechnology = MOD_SYNTH;
    caps.wVoices = kVoices;
    caps.wNotes = kVoices;
    caps.wChannelMask = 0xFFFF;
    caps.dwSupport = kSupportsVolume | kSupportsLeftRightVolume;
    return MMSYSERR_NOERROR;
  }

  MMRESULT Open(std::unique_ptr<MidiOutPort>& port) override {
    SynthEngine::Config config;
    // The engine is made at the rate of the first backend tried, when it
    // tells one; another backend with another rate makes it again.
    const std::chrono::milliseconds timeout(options_.connectTimeoutMs);
    // PipeWire's own sink rate is told by its PulseAudio server too, and the
    // server says whether it is PipeWire's.
    PulseSinkInfo pulse;
    bool asked = false;
    auto askPulse = [&] {
      if (!asked) pulse = QueryPulseSink(timeout);
      asked = true;
      return pulse;
    };
    if (!options_.backends.empty() && (options_.backends.front() == SynthAudioBackend::kPulseAudio ||
                                       options_.backends.front() == SynthAudioBackend::kPipeWire)) {
      askPulse();
    }
    double pulseRate = pulse.sampleRate;
    config.sampleRate = pulseRate > 0 ? pulseRate : kSampleRate;
    auto engine = SynthEngine::Create(options_.soundFonts, config);
    if (!engine) return kBuiltinSynthNoSoundFont;
    // A different rate: the engine made again for it (FluidSynth shares the samples).
    auto remake = [&](double rate) {
      if (rate <= 0 || rate == engine->SampleRate()) return true;
      config.sampleRate = rate;
      auto resampled = SynthEngine::Create({engine->SoundFont()}, config);
      if (!resampled) return false;
      engine = std::move(resampled);
      return true;
    };
    for (const SynthAudioBackend backend : options_.backends) {
      std::unique_ptr<AudioOutput> output;
      switch (backend) {
        case SynthAudioBackend::kPipeWire:
          // Where the desktop's sound server is PipeWire, or no PulseAudio
          // server answers: a PipeWire daemon of a desktop that plays through
          // PulseAudio may have no sink at all.
          if (askPulse().sampleRate > 0 && !pulse.pipeWire) break;
          output = StartPipeWireOutput(*engine, timeout);
          break;
        case SynthAudioBackend::kPulseAudio: {
          // At the sink's own rate, so the server does not resample the clicks.
          if (pulseRate <= 0) pulseRate = askPulse().sampleRate;
          if (pulseRate <= 0 || !remake(pulseRate)) break;
          output = StartPulseOutput(*engine, timeout);
          break;
        }
        case SynthAudioBackend::kAlsa: output = StartFluidDriverOutput(*engine, "alsa"); break;
        case SynthAudioBackend::kJack: {
          // JACK runs at its own rate; the engine is made again for it.
          const double rate = JackServerSampleRate();
          if (rate <= 0 || !remake(rate)) break;
          output = StartFluidDriverOutput(*engine, "jack");
          break;
        }
      }
      if (output) {
        port = std::make_unique<BuiltinSynthPort>(std::move(engine), std::move(output));
        return MMSYSERR_NOERROR;
      }
    }
    return kBuiltinSynthNoAudio;
  }

 private:
  const BuiltinSynthOptions options_;
};

}  // namespace

std::vector<std::string> WellKnownSoundFonts() {
  return {click_sound::kSoundFonts.begin(), click_sound::kSoundFonts.end()};
}

BuiltinSynthOptions DefaultBuiltinSynthOptions() {
  BuiltinSynthOptions options;
  options.soundFonts = WellKnownSoundFonts();
  options.backends = {SynthAudioBackend::kPipeWire, SynthAudioBackend::kPulseAudio, SynthAudioBackend::kAlsa,
                      SynthAudioBackend::kJack};
  return options;
}

std::unique_ptr<MidiOutDevice> MakeBuiltinSynthDevice(BuiltinSynthOptions options) {
  return std::make_unique<BuiltinSynthDevice>(std::move(options));
}

std::unique_ptr<MidiOutDevice> MakeBuiltinSynthDevice() {
  return MakeBuiltinSynthDevice(DefaultBuiltinSynthOptions());
}
