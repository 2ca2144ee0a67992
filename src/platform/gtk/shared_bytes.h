// Large bodies cross between the program's processes as sealed memory
// files: one copy in, mapped on the other side. Used by the host and by the
// web process extension.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>

namespace orv::platform::gtk {

// A memory file holding a copy of `data`, sealed against any change; -1 on
// failure. Written with write(), which fills the file's pages in the kernel
// without a fault for each page of a mapping.
inline int sealed_memory_file(const void* data, std::size_t size) {
  int fd = memfd_create("orvantile-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  const auto* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(fd, bytes + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done == size && fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0) return fd;
  close(fd);
  return -1;
}

// Copies the `size` bytes of a sealed memory file into `out` with read(),
// straight from the file's pages; takes over `fd`. False unless the file is
// sealed against shrinking and holds exactly `size` bytes.
inline bool read_sealed_memory_file(int fd, void* out, std::size_t size) {
  struct stat st;
  const int seals = fcntl(fd, F_GET_SEALS);
  bool ok =
      seals >= 0 && (seals & F_SEAL_SHRINK) && fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) == size;
  std::size_t done = 0;
  while (ok && done < size) {
    const ssize_t n = pread(fd, static_cast<char*>(out) + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<std::size_t>(n);
  }
  close(fd);
  return ok;
}

// The contents of a memory file of `size` bytes, mapped read-only; takes
// over `fd`. nullptr unless the file is sealed against shrinking and holds
// `size` bytes (a file that shrank under the mapping would crash us).
inline GBytes* map_sealed_memory_file(int fd, std::size_t size) {
  struct stat st;
  const int seals = fcntl(fd, F_GET_SEALS);
  if (seals < 0 || !(seals & F_SEAL_SHRINK) || fstat(fd, &st) != 0 || static_cast<std::size_t>(st.st_size) != size) {
    close(fd);
    return nullptr;
  }
  if (size == 0) {
    close(fd);
    return g_bytes_new(nullptr, 0);
  }
  void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return nullptr;
  struct Mapping {
    void* address;
    std::size_t size;
  };
  auto* mapping = new Mapping{map, size};
  return g_bytes_new_with_free_func(
      map, size,
      +[](gpointer p) {
        auto* m = static_cast<Mapping*>(p);
        munmap(m->address, m->size);
        delete m;
      },
      mapping);
}

// A memory file of the page's, mapped, and kept open beside its mapping so
// that its bytes can also be copied to a file in the kernel.
struct MappedMemoryFile {
  GBytes* bytes = nullptr;
  int fd = -1;
  MappedMemoryFile(GBytes* b, int f) : bytes(b), fd(f) {}
  MappedMemoryFile(const MappedMemoryFile&) = delete;
  MappedMemoryFile& operator=(const MappedMemoryFile&) = delete;
  ~MappedMemoryFile() {
    g_bytes_unref(bytes);
    if (fd >= 0) close(fd);
  }
};

// map_sealed_memory_file, keeping the file; takes over `fd`. nullptr when
// it cannot be mapped.
inline std::shared_ptr<const MappedMemoryFile> keep_sealed_memory_file(int fd, std::size_t size) {
  const int kept = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  GBytes* bytes = map_sealed_memory_file(fd, size);
  if (!bytes) {
    if (kept >= 0) close(kept);
    return nullptr;
  }
  return std::make_shared<const MappedMemoryFile>(bytes, kept);
}

}  // namespace orv::platform::gtk
