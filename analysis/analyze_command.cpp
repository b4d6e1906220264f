/*
 * Analyses the given audio on several threads and prints one text or JSON line per input, in input
 * order. RunAnalyzeCommand expands the paths, workers take indexes from a shared counter and store
 * a FileReport for each, and the calling thread waits for the next report in line, formats it and
 * writes it. One mutex guards the counter, the reports and the ready flags; both streams are
 * touched by the calling thread alone and need no lock. What goes wrong for one input travels in
 * its report as text, and Failed turns that into the exit status.
 */
#include "analysis/analyze_command.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include "analysis/audio_files.h"

namespace {

// One helper serves formats with one to three numbers, since printf ignores arguments the format
// does not name. Text beyond 127 characters would be cut.
std::string Format(const char* format, double a, double b = 0, double c = 0) {
  char text[128];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

// Confidence is asked before the reason: below kSureConfidence Analyse does not call
// WriteTempoTag, so r.tag then holds no outcome to quote.
std::string TagText(const FileReport& r) {
  if (!r.tagDue) return "";
  if (r.tag.written) return "tag written";
  if (r.analysis.tempo.confidence < kSureConfidence) {
    return "tag not written: confidence " + Format("%.2f", r.analysis.tempo.confidence) + " is below " +
           Format("%.2f", kSureConfidence);
  }
  return "tag not written: " + r.tag.reason;
}

// JSON wants valid UTF-8: a byte that is not becomes U+FFFD.
std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else {
      const int length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
      // Tested before the loop below looks ahead, so a sequence cut off by the end of the string
      // is refused without reading past it.
      bool valid = length > 0 && i + static_cast<std::size_t>(length) <= s.size();
      for (int k = 1; valid && k < length; ++k) valid = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
      if (valid && length == 3) {
        const auto c1 = static_cast<unsigned char>(s[i + 1]);
        valid = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);  // overlong, surrogates
      }
      if (valid && length == 4) {
        const auto c1 = static_cast<unsigned char>(s[i + 1]);
        // After F0, a second byte below 0x90 would encode a code point that fits in three bytes;
        // after F4, one from 0x90 up would pass U+10FFFF, the last there is.
        valid = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
      }
      if (valid) {
        out.append(s, i, static_cast<std::size_t>(length));
        i += static_cast<std::size_t>(length);
      } else {
        // Only the offending byte is skipped, so the next one is judged afresh: C3 41 gives U+FFFD
        // and then "A".
        out += "\xEF\xBF\xBD";
        ++i;
      }
    }
  }
  return out + "\"";
}

std::string Clock(double seconds) {
  const long total = std::lround(std::max(0.0, seconds));
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  }
  return text;
}

// The affinity mask counts the CPUs this process may run on, which can be fewer than the machine
// has. Both ways give at least 1, as hardware_concurrency may return 0 when it does not know.
int Cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// Runs on a worker thread, where an escaping exception would end the whole program; hence the
// catch around both the analysis and the tag.
FileReport Analyse(const InputFile& input, const AnalyzeOptions& options) {
  FileReport report;
  report.path = input.path;
  if (!input.error.empty()) {
    report.analysis.error = input.error;
    return report;
  }
  try {
    report.analysis = AnalyzeFile(input.path);
    const TempoResult& t = report.analysis.tempo;
    // Set whatever the confidence, so that a tempo too uncertain to be written still gets its
    // explanation in the output line.
    report.tagDue = options.writeTags && report.analysis.error.empty() && t.ok;
    if (report.tagDue && t.confidence >= kSureConfidence) {
      report.tag = WriteTempoTag(input.path, FoldIntoRange(t.bpm, options.range));
    }
  } catch (const std::exception& e) {
    // Out of memory, most likely: this file fails, the others go on.
    report.analysis = {};
    // The half-made result is dropped first, so the report carries the error alone, even when it
    // was the tag writing that threw.
    report.analysis.error = e.what();
    report.tagDue = false;
  }
  return report;
}

// A tag withheld for low confidence is no failure; one that was tried and not written is.
bool Failed(const FileReport& r) {
  return !r.analysis.error.empty() || !r.analysis.tempo.ok ||
         (r.tagDue && !r.tag.written && r.analysis.tempo.confidence >= kSureConfidence);
}

}  // namespace

std::string TextLine(const FileReport& r, TempoRange range) {
  const TempoResult& t = r.analysis.tempo;
  std::string line = r.path;
  if (!r.analysis.error.empty()) {
    // A folder's reason stands alone; a file's says it could not be read.
    line += r.analysis.error == kNoAudioFiles ? ": " : ": cannot read: ";
    return line + r.analysis.error;
  }
  // A line ends at the first thing that went wrong: the tempo fields are read only once the error
  // is empty and t.ok holds.
  if (!t.ok) return line + Format(": no beat found (%.1f s of audio)", t.durationSec);
  line += Format(": %.2f BPM, confidence %.2f, first beat at %.3f s", FoldIntoRange(t.bpm, range), t.confidence,
                 t.firstBeatSec);
  if (!t.steady) line += Format("; the tempo changes, this from %.1f s to %.1f s", t.sectionBeginSec, t.sectionEndSec);
  if (r.tagDue) line += "; " + TagText(r);
  return line;
}

std::string JsonLine(const FileReport& r, TempoRange range) {
  const TempoResult& t = r.analysis.tempo;
  std::string line = "{\"path\": " + JsonString(r.path);
  if (!r.analysis.error.empty()) {
    const bool folder = r.analysis.error == kNoAudioFiles;
    return line + ", \"error\": " + JsonString(folder ? r.analysis.error : "cannot read: " + r.analysis.error) + "}";
  }
  // The closing brace is part of the format here, since this return skips the one at the end.
  if (!t.ok) return line + ", \"error\": \"no beat found\"" + Format(", \"duration_s\": %.1f}", t.durationSec);
  line += Format(", \"bpm\": %.2f, \"confidence\": %.2f, \"first_beat_s\": %.3f", FoldIntoRange(t.bpm, range),
                 t.confidence, t.firstBeatSec);
  line += t.steady ? ", \"steady\": true"
                   : Format(", \"steady\": false, \"steady_from_s\": %.1f, \"steady_to_s\": %.1f", t.sectionBeginSec,
                            t.sectionEndSec);
  if (r.tagDue) line += ", \"tag\": " + JsonString(TagText(r));
  return line + "}";
}

std::string ProgressText(std::size_t done, std::size_t total, double elapsedSec) {
  std::string text = std::to_string(done) + "/" + std::to_string(total) + " files, " + Clock(elapsedSec) + " elapsed";
  // The estimate takes the mean time per finished file for those left: 3 of 10 after 30 s gives 30
  // / 3 * 7 = 70 s, "1:10". Zero done would divide by zero, and with all done nothing is left to
  // estimate.
  if (done > 0 && done < total) {
    text += ", about " + Clock(elapsedSec / static_cast<double>(done) * static_cast<double>(total - done)) + " left";
  }
  return text;
}

int RunAnalyzeCommand(const std::vector<std::string>& paths, std::ostream& out, std::ostream& err,
                      const AnalyzeOptions& options) {
  if (paths.empty()) {
    err << "usage: mossgate-bpm-checker --analyze FILE|FOLDER...\n";
    return 2;
  }
  // A file that outgrows a size limit while its copy is written must fail
  // that write, not end the program.
  if (options.writeTags) std::signal(SIGXFSZ, SIG_IGN);
  const std::vector<InputFile> inputs = ExpandInputs(paths);
  const std::size_t total = inputs.size();
  // No more threads than inputs: 8 jobs for 3 files start 3. The inner max keeps the upper bound
  // from falling below the lower one, which std::clamp requires.
  const auto workers = static_cast<std::size_t>(std::clamp(options.jobs > 0 ? options.jobs : Cores(), 1,
                                                           static_cast<int>(std::max<std::size_t>(1, total))));

  // Sized once and not resized while the workers run, so an index stays good for all threads.
  std::vector<FileReport> reports(total);
  std::vector<char> ready(total, 0);
  std::mutex mutex;
  std::condition_variable finished;
  std::size_t next = 0;
  std::vector<std::thread> threads;
  for (std::size_t w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      for (;;) {
        std::size_t i;
        {
          const std::lock_guard<std::mutex> lock(mutex);
          // Test and increment share one lock, so no index is handed out twice.
          if (next == total) return;
          i = next++;
        }
        // Outside the lock, or the files would be analysed one after another.
        FileReport report = Analyse(inputs[i], options);
        const std::lock_guard<std::mutex> lock(mutex);
        reports[i] = std::move(report);
        ready[i] = 1;
        finished.notify_one();
      }
    });
  }

  // The lines in input order as soon as each is due; the progress line
  // (a terminal's) cleared before each and drawn again after.
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  std::size_t done = 0;
  auto drawProgress = [&] {
    if (!options.progress) return;
    // The escape sequence clears the rest of the line, so a shorter text leaves no remains of a
    // longer one.
    err << '\r' << ProgressText(done, total, elapsed()) << "\x1b[K" << std::flush;
  };
  int status = 0;
  drawProgress();
  for (std::size_t printed = 0; printed < total; ++printed) {
    std::unique_lock<std::mutex> lock(mutex);
    while (!ready[printed]) {
      // The flag is tested under the lock before each wait, so a report stored earlier is not
      // missed, and a wake-up for another file just loops. The 250 ms limit keeps the elapsed time
      // moving while no file finishes.
      finished.wait_for(lock, std::chrono::milliseconds(250));
      done = static_cast<std::size_t>(std::count(ready.begin(), ready.end(), 1));
      // Drawing can be slow on a terminal; released meanwhile, the lock does not hold up the
      // workers.
      lock.unlock();
      drawProgress();
      lock.lock();
    }
    // Counts finished files, not printed ones: later files may be ready while an earlier one is
    // awaited.
    done = static_cast<std::size_t>(std::count(ready.begin(), ready.end(), 1));
    const FileReport report = std::move(reports[printed]);
    lock.unlock();
    if (options.progress) err << "\r\x1b[K" << std::flush;
    out << (options.json ? JsonLine(report, options.range) : TextLine(report, options.range)) << '\n' << std::flush;
    if (Failed(report)) status = 1;
    drawProgress();
  }
  // The threads use this function's locals by reference, so they must end before it returns. Every
  // index has been taken by now, and each worker leaves at its next look at the counter.
  for (std::thread& t : threads) t.join();
  if (options.progress) err << "\r\x1b[K" << std::flush;
  return status;
}
