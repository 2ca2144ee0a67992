// Large bodies cross between the program's processes as sealed memory
// files: one copy in, mapped on the other side. Used by the host and by the
// web process extension.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <cstddef>
#include <cstring>

namespace orv::platform::gtk {

// A memory file holding a copy of `data`, sealed against any change; -1 on
// failure.
inline int sealed_memory_file(const void* data, std::size_t size) {
  int fd = memfd_create("orvantile-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  void* map = MAP_FAILED;
  if (size == 0 || (ftruncate(fd, static_cast<off_t>(size)) == 0 &&
                    (map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)) != MAP_FAILED)) {
    if (size) {
      std::memcpy(map, data, size);
      munmap(map, size);
    }
    if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0) return fd;
  }
  close(fd);
  return -1;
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
  return g_bytes_new_with_free_func(map, size, +[](gpointer p) {
    auto* m = static_cast<Mapping*>(p);
    munmap(m->address, m->size);
    delete m;
  }, mapping);
}

}  // namespace orv::platform::gtk
