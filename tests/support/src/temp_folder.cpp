/*
 * Creates randomly named folders under the system's temporary directory and ties each to an object
 * that deletes it with its contents. An empty path marks an object that owns nothing, which is how
 * a move hands the folder over.
 */
#include "support/temp_folder.hpp"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace tavrin::testing {

namespace fs = std::filesystem;

fs::path makeTempFolder(std::string_view prefix) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(prefix);
    name += '-';
    // The size minus one keeps the closing NUL out of the choice, leaving 36 characters.
    for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    const fs::path folder = fs::temp_directory_path() / name;
    // create_directory makes only a new folder: an existing one is never taken over.
    if (fs::create_directory(folder)) {
      fs::permissions(folder, fs::perms::owner_all);
      return folder;
    }
  }
  throw std::runtime_error("TempFolder: no free name for " + std::string(prefix));
}

TempFolder::TempFolder(std::string_view prefix) : path_(makeTempFolder(prefix)) {}

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  // Passing an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

TempFolder::TempFolder(TempFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempFolder& TempFolder::operator=(TempFolder&& other) noexcept {
  if (this != &other) {
    // Takes over the current folder, so that it is deleted at the end of this block instead of
    // being left behind.
    TempFolder old(std::move(*this));
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

std::string TempFolder::write(std::string_view name, std::string_view contents, fs::perms mode) const {
  const fs::path file = path_ / name;
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    // Flushing explicitly brings out write errors that the stream's destructor would swallow.
    if (!out.flush()) throw std::runtime_error("TempFolder: cannot write " + file.string());
  }
  fs::permissions(file, mode);
  return file.string();
}

std::string TempFolder::read(std::string_view name) const { return readFile(path_ / name); }

// A file that cannot be opened gives an empty string, not an exception, so callers cannot tell it
// from an empty file.
std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace tavrin::testing
