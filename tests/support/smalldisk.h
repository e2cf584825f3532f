// A small disk for a test: a memory file system mounted over a folder of the test, filled
// with a file of its own until only a given room is left, and taken away when the object
// goes. Where the tests may not mount one (no privilege to mount), Mounted() is false and
// the test skips.
#pragma once

#include <sys/mount.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace tavrotest {

class SmallDisk {
 public:
  // A disk of `megabytes` over the folder, which is made if it is not there.
  SmallDisk(const std::filesystem::path &folder, int megabytes) : m_folder(folder) {
    std::filesystem::create_directories(folder);
    const std::string size = "size=" + std::to_string(megabytes) + "m";
    m_mounted = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, size.c_str()) == 0;
  }
  ~SmallDisk() {
    if (m_mounted) ::umount2(m_folder.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk &) = delete;
  SmallDisk &operator=(const SmallDisk &) = delete;

  bool Mounted() const { return m_mounted; }
  const std::filesystem::path &Folder() const { return m_folder; }

  // Fills the disk with filler.bin until no more than `left` bytes (and a block) are free.
  void LeaveRoom(uintmax_t left) {
    std::ofstream filler(m_folder / "filler.bin", std::ios::binary | std::ios::app);
    const std::string block(1 << 16, 'x');
    while (std::filesystem::space(m_folder).available > left + block.size())
      filler.write(block.data(), block.size());
    filler.flush();
  }
  uintmax_t Available() const { return std::filesystem::space(m_folder).available; }

 private:
  std::filesystem::path m_folder;
  bool m_mounted = false;
};

}  // namespace tavrotest
