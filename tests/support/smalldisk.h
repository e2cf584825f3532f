// A small disk for a test: a memory file system mounted over a folder of the test, filled
// with a file of its own until only a given room is left, and taken away when the object
// goes. Where the tests may not mount one (no privilege to mount), Mounted() is false and
// the test skips.
#pragma once

#include <sys/mount.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace tavrotest {

class SmallDisk {
 public:
  // A disk of `megabytes` over the folder, which is made if it is not there; with `files`,
  // a disk that holds no more than that many files and folders (its root among them).
  SmallDisk(const std::filesystem::path &folder, int megabytes, int files = 0) : m_folder(folder) {
    std::filesystem::create_directories(folder);
    m_options = "size=" + std::to_string(megabytes) + "m";
    if (files > 0) m_options += ",nr_inodes=" + std::to_string(files);
    m_mounted = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, m_options.c_str()) == 0;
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

  // Fills the disk to its last byte: no file can grow and no new file take a byte.
  void Fill() {
    LeaveRoom(0);
    std::FILE *filler = std::fopen((m_folder / "filler.bin").c_str(), "ab");
    if (!filler) return;
    std::setvbuf(filler, nullptr, _IONBF, 0);
    const std::string page(4096, 'x');
    while (std::fwrite(page.data(), 1, page.size(), filler) == page.size()) {
    }
    while (std::fwrite("x", 1, 1, filler) == 1) {
    }
    std::fclose(filler);
  }

  // Makes the disk read-only (its files stay readable); false when it cannot be.
  bool MakeReadOnly() {
    return m_mounted &&
           ::mount("tmpfs", m_folder.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, m_options.c_str()) == 0;
  }

 private:
  std::filesystem::path m_folder;
  std::string m_options;
  bool m_mounted = false;
};

}  // namespace tavrotest
