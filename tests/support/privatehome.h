// A fresh home folder: HOME, XDG_DATA_HOME and XDG_CONFIG_HOME point into a folder of its
// own while the object lives (see testhome.h). Linked into every test program, which gets
// one for the whole process before its first test.
#pragma once

#include <filesystem>
#include <string>

namespace tavro::test {

// A fresh folder under the temporary folder, unique to this process and call; the home
// variables point into it while the object lives.
class PrivateHome {
 public:
  explicit PrivateHome(const std::string &tag);
  ~PrivateHome();
  PrivateHome(const PrivateHome &) = delete;
  PrivateHome &operator=(const PrivateHome &) = delete;

  const std::filesystem::path &Root() const { return m_root; }

 private:
  std::filesystem::path m_root;
  std::string m_savedHome, m_savedData, m_savedConfig;
};

}  // namespace tavro::test
