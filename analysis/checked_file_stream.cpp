/*
 * Gives TagLib direct, unbuffered access to a file through one descriptor and remembers the first
 * failure. Reads and writes go to explicit offsets, while position_ is kept here for the calls
 * that work from a current place. Once an error is stored, WriteAt and truncate do nothing more,
 * so the caller can let TagLib finish and then ask Close or Error for the outcome.
 */
#include "analysis/checked_file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Moving a file's tail goes through a buffer of this size.
constexpr long kChunk = 1 << 16;

}  // namespace

// A failed open does not throw: it leaves the error set and fd_ at -1, so length gives 0 and
// writes are refused.
CheckedFileStream::CheckedFileStream(const std::string& path) : path_(path) {
  fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd_ < 0) Fail("cannot open the copy");
}

CheckedFileStream::~CheckedFileStream() {
  if (fd_ >= 0) close(fd_);
}

std::string CheckedFileStream::Close() {
  if (fd_ >= 0) {
    // Data a write accepted may still sit in the system's cache; fsync brings out errors that
    // appear only when it reaches the disk.
    if (fsync(fd_) != 0) Fail("cannot write the copy");
    if (close(fd_) != 0) Fail("cannot write the copy");
    // Keeps the destructor or a second Close from closing the descriptor again.
    fd_ = -1;
  }
  return error_;
}

// Reads errno, so it must be called before anything else can change it.
void CheckedFileStream::Fail(const char* what) {
  if (error_.empty()) error_ = std::string(what) + ": " + std::strerror(errno);
}

bool CheckedFileStream::ReadAt(char* data, std::size_t n, long at) {
  for (std::size_t done = 0; done < n;) {
    const ssize_t got = pread(fd_, data + done, n - done, at + static_cast<long>(done));
    if (got < 0 && errno == EINTR) continue;
    // End of file also gives false, but records no error.
    if (got <= 0) {
      if (got < 0) Fail("cannot read the copy");
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool CheckedFileStream::WriteAt(const char* data, std::size_t n, long at) {
  if (!error_.empty()) return false;
  for (std::size_t done = 0; done < n;) {
    const ssize_t put = pwrite(fd_, data + done, n - done, at + static_cast<long>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A write of 0 bytes sets no errno, so one is supplied for Fail to describe.
      if (put == 0) errno = ENOSPC;
      Fail("cannot write the copy");
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  return true;
}

TagLib::ByteVector CheckedFileStream::readBlock(unsigned long length) {
  // Cut to what is left in the file; at or past its end the result is empty.
  const long available = std::max(0L, std::min(static_cast<long>(length), this->length() - position_));
  TagLib::ByteVector data(static_cast<unsigned int>(available), 0);
  if (available > 0 && !ReadAt(data.data(), static_cast<std::size_t>(available), position_)) return {};
  position_ += available;
  return data;
}

void CheckedFileStream::writeBlock(const TagLib::ByteVector& data) {
  if (WriteAt(data.data(), data.size(), position_)) position_ += static_cast<long>(data.size());
}

void CheckedFileStream::insert(const TagLib::ByteVector& data, unsigned long start, unsigned long replace) {
  const auto at = static_cast<long>(start);
  const long size = static_cast<long>(data.size());
  const long removed = static_cast<long>(replace);
  if (size < removed) {
    // Writing 4 bytes over 10 at 100 removes the 6 from 104 on, then the write below fills 100 to
    // 103.
    removeBlock(start + data.size(), replace - data.size());
  } else if (size > removed) {
    // The tail moves back to make room, from its end so nothing is
    // overwritten before it is moved.
    const long grow = size - removed;
    // Writing 10 bytes over 4 at 100 makes grow 6: the tail from 104 on moves to 110, a chunk at a
    // time.
    std::vector<char> buffer(static_cast<std::size_t>(kChunk));
    for (long end = length(); end > at + removed && error_.empty();) {
      const long n = std::min(kChunk, end - (at + removed));
      if (!ReadAt(buffer.data(), static_cast<std::size_t>(n), end - n)) break;
      WriteAt(buffer.data(), static_cast<std::size_t>(n), end - n + grow);
      end -= n;
    }
  }
  if (WriteAt(data.data(), data.size(), at)) position_ = at + size;
}

void CheckedFileStream::removeBlock(unsigned long start, unsigned long length) {
  const long total = this->length();
  const auto at = static_cast<long>(start);
  // A length reaching past the end removes just up to the end.
  const long gap = std::min(static_cast<long>(length), total - at);
  if (gap <= 0) return;
  std::vector<char> buffer(static_cast<std::size_t>(kChunk));
  // Here the tail moves towards the start, so it is copied front to back; each chunk lands on
  // bytes already moved or being removed.
  for (long from = at + gap; from < total && error_.empty();) {
    const long n = std::min(kChunk, total - from);
    if (!ReadAt(buffer.data(), static_cast<std::size_t>(n), from)) break;
    WriteAt(buffer.data(), static_cast<std::size_t>(n), from - gap);
    from += n;
  }
  // Comes last, since it cuts off the old end of the tail, which must have been copied by then.
  truncate(total - gap);
}

void CheckedFileStream::seek(long offset, Position p) {
  switch (p) {
    case Beginning: position_ = offset; break;
    case Current: position_ += offset; break;
    case End: position_ = length() + offset; break;
  }
  // A place before the start becomes 0; one past the end is kept.
  position_ = std::max(0L, position_);
}

// Asked of the system each time, so it follows every insert and truncate.
long CheckedFileStream::length() {
  struct stat st {};
  return fd_ >= 0 && fstat(fd_, &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

void CheckedFileStream::truncate(long length) {
  if (error_.empty() && ftruncate(fd_, length) != 0) Fail("cannot write the copy");
}
