// Bytes in a memory file of their own: filled in place (read() straight
// into it), then sealed, after which the web process can map the very same
// memory, so a large document crosses between the processes uncopied.
// Where memory files are not available it is ordinary memory of this
// process (fd() is -1) and the platform copies it once when it must.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

namespace orv::platform {

class MemoryFile {
 public:
  // Room for `size` bytes, or nullopt when the system has none.
  static std::optional<MemoryFile> create(std::size_t size) {
    MemoryFile file;
    file.fd_ = ::memfd_create("orvantile-file", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (!file.resize(size)) return std::nullopt;
    return file;
  }

  MemoryFile(MemoryFile&& other) noexcept { *this = std::move(other); }
  MemoryFile& operator=(MemoryFile&& other) noexcept {
    if (this != &other) {
      release();
      fd_ = std::exchange(other.fd_, -1);
      map_ = std::exchange(other.map_, nullptr);
      size_ = std::exchange(other.size_, 0);
      sealed_ = std::exchange(other.sealed_, false);
    }
    return *this;
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile() { release(); }

  std::uint8_t* data() { return static_cast<std::uint8_t*>(map_); }
  const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(map_); }
  std::size_t size() const { return size_; }
  const std::uint8_t* begin() const { return data(); }
  const std::uint8_t* end() const { return data() + size_; }

  // Grows or shrinks the contents (kept up to the smaller size); only
  // before seal(). False when there is no memory for it.
  bool resize(std::size_t size) {
    if (sealed_) return false;
    if (fd_ >= 0 && ::ftruncate(fd_, static_cast<off_t>(size)) != 0) return false;
    if (size == 0) {
      unmap();
      return true;
    }
    void* map = MAP_FAILED;
    if (map_) {
      map = ::mremap(map_, size_, size, MREMAP_MAYMOVE);
    } else if (fd_ >= 0) {
      map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    } else {
      map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    }
    if (map == MAP_FAILED) return false;
    map_ = map;
    size_ = size;
    return true;
  }

  // No more changes, by anyone: the file is sealed against writing and
  // resizing, so that another process may map it. The contents stay
  // readable here.
  bool seal() {
    if (sealed_) return true;
    if (fd_ < 0) {
      sealed_ = !map_ || ::mprotect(map_, size_, PROT_READ) == 0;
      return sealed_;
    }
    // A writable mapping keeps the write seal from taking.
    unmap_only();
    if (::fcntl(fd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) return false;
    if (size_) {
      void* map = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd_, 0);
      if (map == MAP_FAILED) return false;
      map_ = map;
    }
    sealed_ = true;
    return true;
  }

  bool sealed() const { return sealed_; }
  // The memory file (owned here; dup it to keep it), -1 for ordinary memory.
  int fd() const { return fd_; }

 private:
  MemoryFile() = default;

  void unmap_only() {
    if (map_) ::munmap(map_, size_);
    map_ = nullptr;
  }
  void unmap() {
    unmap_only();
    size_ = 0;
  }
  void release() {
    unmap();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
  void* map_ = nullptr;
  std::size_t size_ = 0;
  bool sealed_ = false;
};

}  // namespace orv::platform
