#pragma once

// A folder of files for one test, in the temporary folder, removed with
// everything in it when the test ends.

#include <gtest/gtest.h>
#include <stdlib.h>  // NOLINT(modernize-deprecated-headers): mkdtemp is POSIX's

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace tokscan {

// The whole content of the file at `path`.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  // Read through a string stream rather than stream iterators, which GCC 12
  // flags (-Wnull-dereference, wrongly) in Release builds.
  std::ostringstream content;
  content << in.rdbuf();
  return std::move(content).str();
}

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tokscan-XXXXXX").string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    path_ = pattern;
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() { std::filesystem::remove_all(path_); }

  // The path of the file `name` in the folder.
  [[nodiscard]] std::string Path(const std::string& name) const { return (path_ / name).string(); }

  // Writes `bytes` to the file `name` in the folder and returns its path.
  [[nodiscard]] std::string Write(const std::string& name, std::string_view bytes) const {
    std::string path = Path(name);
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace tokscan
