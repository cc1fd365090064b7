#pragma once
// A fresh folder under the system's temporary directory, removed with everything in it when the
// object goes away. Fixtures that run programs keep their configuration, logs and state here.
//
//   TempFolder folder("tavrin-squid");               // /tmp/tavrin-squid-XXXXXX, mode 0700
//   std::string conf = folder.write("squid.conf", text);  // the file's full path
//   folder.path() / "access.log"
#include <filesystem>
#include <string>
#include <string_view>

namespace tavrin::testing {

class TempFolder {
 public:
  explicit TempFolder(std::string_view prefix);
  ~TempFolder();
  TempFolder(TempFolder&& other) noexcept;
  TempFolder& operator=(TempFolder&& other) noexcept;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes (or replaces) the file `name` in the folder with these bytes and the given mode;
  // returns its full path. Throws std::runtime_error when it cannot.
  std::string write(std::string_view name, std::string_view contents,
                    std::filesystem::perms mode = std::filesystem::perms(0644)) const;
  // The file's contents, or empty when it does not exist (yet).
  std::string read(std::string_view name) const;

 private:
  std::filesystem::path path_;
};

// The contents of a file, or empty when it cannot be read.
std::string readFile(const std::filesystem::path& file);

// A new folder, only the owner's, named prefix-XXXXXX in the system's temporary folder; never
// one that existed before. Its remover is the caller.
std::filesystem::path makeTempFolder(std::string_view prefix);

}  // namespace tavrin::testing
