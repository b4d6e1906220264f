#pragma once
// A file for TagLib to edit that notices every failed write. TagLib's own
// file stream ignores what fwrite says, so a disk that fills up while a tag
// grows the file leaves it cut short without a word; here each write goes
// straight to the file (no buffer to fail later) and the first failure is
// kept for the caller.
#include <taglib/tiostream.h>

#include <string>

class CheckedFileStream : public TagLib::IOStream {
 public:
  explicit CheckedFileStream(const std::string& path);  // read and write
  ~CheckedFileStream() override;
  CheckedFileStream(const CheckedFileStream&) = delete;
  CheckedFileStream& operator=(const CheckedFileStream&) = delete;

  // Flushes to the disk and closes: "" or the first thing that failed.
  std::string Close();
  const std::string& Error() const { return error_; }

  TagLib::FileName name() const override { return path_.c_str(); }
  TagLib::ByteVector readBlock(unsigned long length) override;
  void writeBlock(const TagLib::ByteVector& data) override;
  void insert(const TagLib::ByteVector& data, unsigned long start = 0, unsigned long replace = 0) override;
  void removeBlock(unsigned long start = 0, unsigned long length = 0) override;
  bool readOnly() const override { return false; }
  bool isOpen() const override { return fd_ >= 0; }
  void seek(long offset, Position p = Beginning) override;
  long tell() const override { return position_; }
  long length() override;
  void truncate(long length) override;

 private:
  void Fail(const char* what);
  bool ReadAt(char* data, std::size_t n, long at);
  bool WriteAt(const char* data, std::size_t n, long at);

  std::string path_;
  int fd_ = -1;
  long position_ = 0;
  std::string error_;
};
