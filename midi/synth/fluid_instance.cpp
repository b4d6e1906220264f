#include "midi/synth/fluid_instance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>

#include "midi/synth/click_sound.h"
#include "midi/synth/percussion_soundfont.h"

// The drum kits of one version of a file, under the name FluidSynth is asked
// to load. FluidSynth's sample cache shares sample data between synths that
// load the same name, so both of the engine's synths load this one.
struct PercussionFont {
  std::string name;
  std::string path;
  off_t size = 0;
  struct timespec mtime {};
  std::shared_ptr<const percussion_soundfont::Subset> subset;
};

namespace {

std::mutex registryMutex;
std::map<std::string, std::weak_ptr<const PercussionFont>> registry;  // by name

bool ReadFully(int fd, std::uint64_t offset, std::size_t size, std::uint8_t* out) {
  while (size > 0) {
    const ssize_t n = pread(fd, out, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

percussion_soundfont::ReadAt FileReader(int fd) {
  return [fd](std::uint64_t offset, std::size_t size, std::uint8_t* out) {
    return ReadFully(fd, offset, size, out);
  };
}

bool SameVersion(const struct stat& st, const PercussionFont& font) {
  return st.st_size == font.size && st.st_mtim.tv_sec == font.mtime.tv_sec &&
         st.st_mtim.tv_nsec == font.mtime.tv_nsec;
}

// nullptr when the file has no drum kits to take apart.
std::shared_ptr<const PercussionFont> PercussionFontFor(const std::string& soundFont) {
  std::string path = soundFont;
  if (char* real = realpath(soundFont.c_str(), nullptr)) {
    path = real;
    std::free(real);
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  std::shared_ptr<PercussionFont> font;
  if (fstat(fd, &st) == 0) {
    // The name changes with the file, so that a changed file never meets the
    // sample cache's copy of the old one.
    const std::string name = "mossgate-percussion:" + std::to_string(st.st_mtim.tv_sec) + "." +
                             std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_size) + ":" + path;
    std::lock_guard<std::mutex> lock(registryMutex);
    auto found = registry.find(name);
    if (found != registry.end()) {
      if (auto built = found->second.lock()) {
        close(fd);
        return built;
      }
    }
    if (auto subset = percussion_soundfont::Build(static_cast<std::uint64_t>(st.st_size), FileReader(fd))) {
      font = std::make_shared<PercussionFont>(
          PercussionFont{name, path, st.st_size, st.st_mtim, std::move(subset)});
      for (auto it = registry.begin(); it != registry.end();) {
        it = it->second.expired() ? registry.erase(it) : std::next(it);
      }
      registry[name] = font;
    }
  }
  close(fd);
  return font;
}

// FluidSynth's file callbacks over a subset: its own bytes from memory, its
// sample data from the original file.
struct OpenSubset {
  std::shared_ptr<const PercussionFont> font;
  int fd;
  std::uint64_t position;
};

void* OpenCallback(const char* filename) {
  std::shared_ptr<const PercussionFont> font;
  {
    std::lock_guard<std::mutex> lock(registryMutex);
    auto found = registry.find(filename);
    if (found != registry.end()) font = found->second.lock();
  }
  if (!font) return nullptr;  // not ours: the next loader tries it
  const int fd = open(font->path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !SameVersion(st, *font)) {
    close(fd);
    return nullptr;
  }
  return new OpenSubset{std::move(font), fd, 0};
}

int ReadCallback(void* buffer, fluid_long_long_t count, void* handle) {
  auto* file = static_cast<OpenSubset*>(handle);
  if (count < 0 || !file->font->subset->Read(file->position, static_cast<std::size_t>(count),
                                             static_cast<std::uint8_t*>(buffer), FileReader(file->fd)))
    return FLUID_FAILED;
  file->position += static_cast<std::uint64_t>(count);
  return FLUID_OK;
}

int SeekCallback(void* handle, fluid_long_long_t offset, int origin) {
  auto* file = static_cast<OpenSubset*>(handle);
  const auto size = static_cast<fluid_long_long_t>(file->font->subset->size());
  fluid_long_long_t base;
  switch (origin) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = static_cast<fluid_long_long_t>(file->position); break;
    case SEEK_END: base = size; break;
    default: return FLUID_FAILED;
  }
  if (offset < -base || offset > size - base) return FLUID_FAILED;
  file->position = static_cast<std::uint64_t>(base + offset);
  return FLUID_OK;
}

fluid_long_long_t TellCallback(void* handle) {
  return static_cast<fluid_long_long_t>(static_cast<OpenSubset*>(handle)->position);
}

int CloseCallback(void* handle) {
  auto* file = static_cast<OpenSubset*>(handle);
  close(file->fd);
  delete file;
  return FLUID_OK;
}

}  // namespace

void SilenceFluidSynthLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int level = 0; level < LAST_LOG_LEVEL; ++level) fluid_set_log_function(level, nullptr, nullptr);
  });
}

std::unique_ptr<FluidInstance> FluidInstance::Load(const std::string& soundFont, double sampleRate,
                                                   int voices, SoundFontPart part) {
  SilenceFluidSynthLog();
  // Only SoundFont 2 files go to the loader: its helper library for other
  // formats complains on stderr about files it does not know.
  if (fluid_is_soundfont(soundFont.c_str()) == 0) return nullptr;
  std::unique_ptr<FluidInstance> instance(new FluidInstance);
  instance->settings_ = new_fluid_settings();
  if (instance->settings_ == nullptr) return nullptr;
  fluid_settings_t* s = instance->settings_;
  fluid_settings_setnum(s, "synth.sample-rate", sampleRate);
  fluid_settings_setint(s, "synth.reverb.active", click_sound::kReverbAndChorus ? 1 : 0);
  fluid_settings_setint(s, "synth.chorus.active", click_sound::kReverbAndChorus ? 1 : 0);
  // Each instance is driven by one thread at a time, so FluidSynth's own
  // mutex would only cost time on the audio thread.
  fluid_settings_setint(s, "synth.threadsafe-api", 0);
  fluid_settings_setnum(s, "synth.gain", click_sound::kSynthGain);
  fluid_settings_setint(s, "synth.polyphony", voices);
  instance->synth_ = new_fluid_synth(s);
  if (instance->synth_ == nullptr) return nullptr;
  if (part == SoundFontPart::kPercussion) {
    if (auto font = PercussionFontFor(soundFont)) {
      if (fluid_sfloader_t* loader = new_fluid_defsfloader(s)) {
        fluid_sfloader_set_callbacks(loader, OpenCallback, ReadCallback, SeekCallback, TellCallback,
                                     CloseCallback);
        // Tried before the default loader, which then takes the names this one does not know.
        fluid_synth_add_sfloader(instance->synth_, loader);
        if (fluid_synth_sfload(instance->synth_, font->name.c_str(), 1) != FLUID_FAILED) {
          instance->percussion_ = std::move(font);
          return instance;
        }
      }
    }
  }
  if (fluid_synth_sfload(instance->synth_, soundFont.c_str(), 1) == FLUID_FAILED) return nullptr;
  return instance;
}

FluidInstance::~FluidInstance() {
  if (synth_ != nullptr) delete_fluid_synth(synth_);
  if (settings_ != nullptr) delete_fluid_settings(settings_);
}
