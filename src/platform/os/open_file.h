// An open file or folder. Reads never move a shared position, so one open file
// may serve several ranges and several requests.
#pragma once

#include <cstddef>
#include <cstdint>
#ifdef _WIN32
#include <atomic>
#endif
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/file_status.h"

namespace platform {

struct DirEntry {
  std::string name;
  bool isDir = false;  // the entry itself is a folder (a link to one is not)
};

// The first bytes of a file as one read found them, read just before the
// status query its answer goes with: they are what the file held as of that
// status, so an answer sends them without reading, and without the status
// query after a read that checks a cut has not zeroed what it read.
using FileStart = std::shared_ptr<const std::string>;

class OpenFile {
 public:
  struct Result {
    std::shared_ptr<OpenFile> file;  // null on failure
    FailureCause cause = FailureCause::None;
  };
  // Opens a file or folder for reading.
  static Result Open(std::string_view path);
#ifndef _WIN32
  // `fd`, open for reading, held from now on by the open file.
  static std::shared_ptr<OpenFile> Adopt(int fd);
#endif

  // A copy of the first `size` bytes of `file` in memory, sealed so that
  // nothing can change it while it lives: its bytes may be handed to a socket
  // by reference, where the kernel holds them until the client has read
  // them. Null where the system makes no such copies (Windows) or the copy
  // failed. Whether the copy is the file's current version is the caller's
  // to know.
  static std::shared_ptr<OpenFile> SealedCopyOf(const OpenFile& file, std::uint64_t size);
  bool Sealed() const { return sealed_; }

  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  FileStatus Status() const;
  // The status, with the first bytes read just before it into `start`: at
  // most kStartBytes, only what is in memory (none where the read would wait
  // for the disk, or the file is not one to be read), none past the size.
  static constexpr std::size_t kStartBytes = 16 * 1024;
  FileStatus StatusWithStart(FileStart& start) const;
  // The start kept of `read` bytes read from a file's start (a count or a
  // failure, as ReadCached gives), given the status read after them.
  static FileStart StartOf(const char* bytes, std::int64_t read, const FileStatus& after);
  // Reads up to `n` bytes at `offset`; returns the count (0 at the end) or -1.
  std::int64_t ReadAt(char* buf, std::size_t n, std::uint64_t offset) const;
  // The same, but only what the calling thread, an event loop, should read
  // itself; kWouldWait for a read it should hand to another way, which does
  // not hold it up. On Linux that is a read of which nothing is in memory.
  // Windows cannot tell what is in memory: the first 128 KiB asked of an
  // open file are read at once (all of a small file, a large one's first
  // step), and every read past them is kWouldWait.
  static constexpr std::int64_t kWouldWait = -2;
  std::int64_t ReadCached(char* buf, std::size_t n, std::uint64_t offset) const;
  // The entries of an open folder, without "." and "..", in no set order.
  bool ReadDir(std::vector<DirEntry>& out) const;

  // Bytes [offset, offset + n) of a file as memory shared with the system's
  // cache of it, so that they are the file as it now is, as a read would
  // give; empty where the file cannot be mapped so, or the range lies past
  // what is mapped. Only a system call may read this memory (a write to a
  // socket): should the file shrink under it, the call fails, where a plain
  // read of the memory would stop the process.
  //
  // The first call maps the file's start, up to 1 MiB of `fileSize` (the
  // size this request's status query found), and that mapping stays where it
  // is, whole, for as long as this open file lives: a send that points into
  // it holds the open file, and no later request can move it from under one.
  std::string_view Mapped(std::uint64_t offset, std::size_t n, std::uint64_t fileSize) const;

#ifdef _WIN32
  // Open for overlapped reads. ReadAt and ReadCached wait for theirs and
  // keep them out of any completion port.
  void* handle() const { return handle_; }
  // The completion port the handle is tied to, by the name the event loop
  // that tied it gives it (never 0): the first loop to read the file
  // without waiting ties it to its own, for the handle's life. 0 while
  // none is.
  std::uint64_t Port() const { return port_.load(std::memory_order_acquire); }
  // Records `port` as that port, unless one is recorded already; returns
  // the port recorded.
  std::uint64_t RecordPort(std::uint64_t port) const;
#else
  int fd() const { return fd_; }
#endif

 private:
  struct Mapping {
    Mapping() = default;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping();
    void* data = nullptr;
    std::size_t size = 0;   // whole pages
    std::size_t bytes = 0;  // of the file, the rest of the last page being none of its
    bool tried = false;  // made or refused: never again either way
  };
  mutable Mapping mapping_;
  bool sealed_ = false;

#ifdef _WIN32
  explicit OpenFile(void* handle) : handle_(handle) {}
  void* handle_;
  mutable std::atomic<std::uint64_t> port_{0};
  mutable std::atomic<std::uint64_t> readByCaller_{0};  // bytes ReadCached was asked for and read at once
#else
  explicit OpenFile(int fd) : fd_(fd) {}
  int fd_;
#endif
};

}  // namespace platform
