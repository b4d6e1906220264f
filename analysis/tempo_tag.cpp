#include "analysis/tempo_tag.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <taglib/aifffile.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/tfilestream.h>
#include <taglib/xiphcomment.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

#include "analysis/checked_file_stream.h"

namespace fs = std::filesystem;

namespace {

enum class Kind { kNone, kMpeg, kWav, kAiff, kFlac, kVorbis, kOpus, kMp4 };

// TagLib is not known to be safe across threads; tags are written one at a
// time (they take milliseconds beside the analysis).
std::mutex& TagLibMutex() {
  static std::mutex m;
  return m;
}

Kind KindOf(const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == ".mp3") return Kind::kMpeg;
  if (ext == ".wav" || ext == ".wave") return Kind::kWav;
  if (ext == ".aif" || ext == ".aiff" || ext == ".aifc") return Kind::kAiff;
  if (ext == ".flac") return Kind::kFlac;
  if (ext == ".opus") return Kind::kOpus;
  if (ext == ".m4a" || ext == ".mp4" || ext == ".m4b") return Kind::kMp4;
  if (ext == ".ogg" || ext == ".oga") {
    // An Ogg file may hold Vorbis or Opus whatever its name says.
    // Read only: the original is never opened for writing.
    TagLib::FileStream stream(path.c_str(), true);
    if (TagLib::Ogg::Vorbis::File(&stream, false).isValid()) return Kind::kVorbis;
    stream.seek(0);
    if (TagLib::Ogg::Opus::File(&stream, false).isValid()) return Kind::kOpus;
  }
  return Kind::kNone;
}

std::string Id3Tempo(TagLib::ID3v2::Tag* tag) {
  if (!tag) return "";
  const TagLib::ID3v2::FrameList& frames = tag->frameListMap()["TBPM"];
  return frames.isEmpty() ? "" : frames.front()->toString().to8Bit(true);
}

void SetId3Tempo(TagLib::ID3v2::Tag* tag, const std::string& text) {
  tag->removeFrames("TBPM");
  auto* frame = new TagLib::ID3v2::TextIdentificationFrame("TBPM", TagLib::String::Latin1);
  frame->setText(TagLib::String(text, TagLib::String::Latin1));
  tag->addFrame(frame);
}

// An existing ID3v2.3 tag stays 2.3: older players read no 2.4.
TagLib::ID3v2::Version Id3VersionOf(TagLib::ID3v2::Tag* tag) {
  return tag && tag->header()->majorVersion() == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4;
}

std::string XiphTempo(TagLib::Ogg::XiphComment* comment) {
  if (!comment) return "";
  const TagLib::Ogg::FieldListMap fields = comment->fieldListMap();
  const auto it = fields.find("BPM");
  return it == fields.end() || it->second.isEmpty() ? "" : it->second.front().to8Bit(true);
}

// What a file of `kind` holds: its tempo tag and audio length; or, with
// `text` given, that tempo written and saved. False when TagLib cannot read
// the file or could not save it.
struct Probe {
  std::string tempo;
  int lengthMs = -1;
  int rate = 0;
  int channels = 0;
};

template <class File>
void ReadAudio(File& f, Probe& probe) {
  if (const auto* p = f.audioProperties()) {
    probe.lengthMs = p->lengthInMilliseconds();
    probe.rate = p->sampleRate();
    probe.channels = p->channels();
  }
}

// FLAC and Ogg alike: the tempo as the Vorbis comment BPM.
template <class File>
bool VisitXiph(File& f, TagLib::Ogg::XiphComment* comment, Probe& probe, const std::string* text) {
  ReadAudio(f, probe);
  if (!text) {
    probe.tempo = XiphTempo(comment);
    return true;
  }
  comment->addField("BPM", TagLib::String(*text, TagLib::String::UTF8), true);
  return f.save();
}

bool Visit(Kind kind, TagLib::IOStream* stream, Probe& probe, const std::string* text, int whole) {
  if (!stream->isOpen()) return false;
  TagLib::ID3v2::FrameFactory* frames = TagLib::ID3v2::FrameFactory::instance();
  switch (kind) {
    case Kind::kMpeg: {
      TagLib::MPEG::File f(stream, frames);
      if (!f.isValid()) return false;
      ReadAudio(f, probe);
      if (!text) {
        probe.tempo = Id3Tempo(f.ID3v2Tag());
        return true;
      }
      const TagLib::ID3v2::Version version = Id3VersionOf(f.ID3v2Tag());
      SetId3Tempo(f.ID3v2Tag(true), *text);
      return f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, version, TagLib::File::DoNotDuplicate);
    }
    case Kind::kWav: {
      TagLib::RIFF::WAV::File f(stream);
      if (!f.isValid()) return false;
      ReadAudio(f, probe);
      if (!text) {
        probe.tempo = f.hasID3v2Tag() ? Id3Tempo(f.ID3v2Tag()) : "";
        return true;
      }
      const TagLib::ID3v2::Version version = Id3VersionOf(f.hasID3v2Tag() ? f.ID3v2Tag() : nullptr);
      SetId3Tempo(f.ID3v2Tag(), *text);
      return f.save(TagLib::RIFF::WAV::File::AllTags, TagLib::File::StripNone, version);
    }
    case Kind::kAiff: {
      TagLib::RIFF::AIFF::File f(stream);
      if (!f.isValid()) return false;
      ReadAudio(f, probe);
      if (!text) {
        probe.tempo = f.hasID3v2Tag() ? Id3Tempo(f.tag()) : "";
        return true;
      }
      const TagLib::ID3v2::Version version = Id3VersionOf(f.hasID3v2Tag() ? f.tag() : nullptr);
      SetId3Tempo(f.tag(), *text);
      return f.save(version);
    }
    case Kind::kFlac: {
      TagLib::FLAC::File f(stream, frames);
      return f.isValid() && VisitXiph(f, f.xiphComment(true), probe, text);
    }
    case Kind::kVorbis: {
      TagLib::Ogg::Vorbis::File f(stream);
      return f.isValid() && VisitXiph(f, f.tag(), probe, text);
    }
    case Kind::kOpus: {
      TagLib::Ogg::Opus::File f(stream);
      return f.isValid() && VisitXiph(f, f.tag(), probe, text);
    }
    case Kind::kMp4: {
      TagLib::MP4::File f(stream);
      if (!f.isValid()) return false;
      ReadAudio(f, probe);
      if (!text) {
        const TagLib::MP4::Item item = f.tag() ? f.tag()->item("tmpo") : TagLib::MP4::Item();
        probe.tempo = item.isValid() ? std::to_string(item.toInt()) : "";
        return true;
      }
      f.tag()->setItem("tmpo", TagLib::MP4::Item(whole));
      return f.save();
    }
    case Kind::kNone: break;
  }
  return false;
}

// Frames as libsndfile decodes them, -1 when it does not read the format.
long long FramesOf(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return -1;
  sf_close(f);
  return info.frames;
}

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The whole of `from` into `to`; "" or what failed.
std::string CopyContents(int from, int to) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t got = read(from, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Errno("cannot read the file");
    if (got == 0) return "";
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = write(to, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return Errno("cannot write a copy");
      done += put;
    }
  }
}

std::string TempoText(double bpm) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", bpm);
  return text;
}

// What `path` holds, read only.
bool Read(Kind kind, const std::string& path, Probe& probe) {
  TagLib::FileStream stream(path.c_str(), true);
  return Visit(kind, &stream, probe, nullptr, 0);
}

}  // namespace

std::string ReadTempoTag(const std::string& path) {
  const std::lock_guard<std::mutex> lock(TagLibMutex());
  Probe probe;
  Read(KindOf(path), path, probe);
  return probe.tempo;
}

TagWriteResult WriteTempoTag(const std::string& path, double bpm) {
  TagWriteResult result;
  const std::lock_guard<std::mutex> lock(TagLibMutex());
  // A link's target is the file; the link stays a link.
  std::error_code ec;
  const fs::path target = fs::canonical(path, ec);
  if (ec) {
    result.reason = ec.message();
    return result;
  }
  const std::string file = target.string();
  const Kind kind = KindOf(file);
  if (kind == Kind::kNone) {
    result.reason = "this format has no tempo tag";
    return result;
  }
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) {
    result.reason = std::strerror(errno);
    return result;
  }
  // No write permission for anyone is the user saying "leave it", even to root.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || access(file.c_str(), W_OK) != 0) {
    result.reason = "the file is read-only";
    return result;
  }
  if (st.st_nlink > 1) {
    // A replaced file would leave its other names with the old contents.
    result.reason = "the file has other hard links";
    return result;
  }
  Probe before;
  if (!Read(kind, file, before)) {
    result.reason = "TagLib cannot read the file";
    return result;
  }
  const long long framesBefore = FramesOf(file);

  // The copy: hidden, beside the original, so the rename stays in one file system.
  std::string temp = (target.parent_path() / ("." + target.filename().string() + ".bpm-XXXXXX")).string();
  const int out = mkstemp(temp.data());
  if (out < 0) {
    result.reason = Errno("cannot create a copy in the folder");
    return result;
  }
  auto fail = [&](std::string why) {
    unlink(temp.c_str());
    result.reason = std::move(why);
    return result;
  };
  const int in = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  std::string error = in < 0 ? Errno("cannot read the file") : CopyContents(in, out);
  if (in >= 0) close(in);
  if (error.empty() && fchmod(out, st.st_mode & 07777) != 0) error = Errno("cannot set the copy's permissions");
  // Root keeps the owner; anyone else owns the files they write anyway.
  if (error.empty() && geteuid() == 0 && fchown(out, st.st_uid, st.st_gid) != 0) error = Errno("cannot set the copy's owner");
  if (close(out) != 0 && error.empty()) error = Errno("cannot write a copy");
  if (!error.empty()) return fail(error);

  const std::string text = TempoText(bpm);
  const int whole = static_cast<int>(std::lround(bpm));
  {
    CheckedFileStream stream(temp);
    Probe ignored;
    const bool saved = Visit(kind, &stream, ignored, &text, whole);
    // A failed write first: it is why a save fails, and it can fail unseen.
    if (const std::string failed = stream.Close(); !failed.empty()) return fail(failed);
    if (!saved) return fail("TagLib could not save the tag");
  }
  Probe after;
  const std::string expected = kind == Kind::kMp4 ? std::to_string(whole) : text;
  if (!Read(kind, temp, after) || after.tempo != expected) return fail("the tag did not read back");
  if (after.lengthMs != before.lengthMs || after.rate != before.rate || after.channels != before.channels ||
      FramesOf(temp) != framesBefore) {
    return fail("the copy's audio differs in length");
  }
  if (rename(temp.c_str(), file.c_str()) != 0) return fail(Errno("cannot replace the file"));
  if (const int dir = open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    fsync(dir);
    close(dir);
  }
  result.written = true;
  return result;
}
