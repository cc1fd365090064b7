// The Windows installer under wine: a silent install, the installed program, the start at log-in,
// and the uninstaller. Each test installs into a wine prefix of its own, which wine makes in a few
// seconds, so that no test sees what another installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/eventually.hpp"
#include "support/temp_folder.hpp"
#include "windows_agent.hpp"

namespace tavrin::testing {
namespace {

namespace fs = std::filesystem;

const std::string kUninstallKey = R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tavrin Agent)";
const std::string kRunKey = R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Run)";
const std::string kRunValue = "Tavrin Agent";
const std::string kProgram = TAVRIN_INSTALLED_PROGRAM;
const std::string kHeadless = TAVRIN_INSTALLED_HEADLESS;

struct WineResult {
  int code = -1;
  std::string out;
};

// A wine prefix in a temporary folder, made by wine on first use; its wineserver is ended and the
// folder removed with the object.
class ThrowawayPrefix {
 public:
  ThrowawayPrefix() : folder_("tavrin-wine-prefix"), prefix_(folder_.path() / "wine") {}
  // Ends the prefix's wineserver, which would otherwise outlive its folder, and waits for it.
  ~ThrowawayPrefix() {
    try {
      runCommand({TAVRIN_WINESERVER, "-k"}, {"WINEPREFIX=" + prefix_.string()});
      runCommand({TAVRIN_WINESERVER, "-w"}, {"WINEPREFIX=" + prefix_.string()});
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the prefix's wineserver did not end: " << e.what();
    }
  }
  ThrowawayPrefix(const ThrowawayPrefix&) = delete;
  ThrowawayPrefix& operator=(const ThrowawayPrefix&) = delete;

  std::vector<std::string> environment() const { return {"TAVRIN_WINEPREFIX=" + prefix_.string()}; }

  ChildProcess start(const std::vector<std::string>& command) const {
    std::vector<std::string> argv = {TAVRIN_WINE_RUN};
    argv.insert(argv.end(), command.begin(), command.end());
    return ChildProcess(argv, environment());
  }

  WineResult run(const std::vector<std::string>& command) const {
    ChildProcess process = start(command);
    const auto status = process.wait(kStartLimit);
    if (!status) ADD_FAILURE() << "still running: " << command.front();
    return {status && status->exited ? status->code : -1, process.stdoutText()};
  }

  // The installer with these arguments; its exit code.
  int install(const std::vector<std::string>& args) const {
    std::vector<std::string> command = {TAVRIN_WINDOWS_INSTALLER};
    command.insert(command.end(), args.begin(), args.end());
    return run(command).code;
  }

  // A folder that Windows names in an environment variable, e.g. LOCALAPPDATA.
  std::string windowsFolder(const std::string& variable) const {
    std::string out = run({"cmd", "/c", "echo", "%" + variable + "%"}).out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

  // Where a path on wine's C: drive is on Linux.
  fs::path linuxPath(std::string windowsPath) const {
    EXPECT_TRUE(windowsPath.starts_with("C:\\")) << windowsPath;
    std::replace(windowsPath.begin(), windowsPath.end(), '\\', '/');
    return prefix_ / "drive_c" / windowsPath.substr(3);
  }

  // A string value of the user's registry, or nullopt when it is not there.
  std::optional<std::string> registryValue(const std::string& key, const std::string& name) const {
    const auto result = run({"reg", "query", key, "/v", name});
    if (result.code != 0) return std::nullopt;
    const std::string type = "    REG_SZ    ";
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.starts_with("    " + name + type)) return line.substr(4 + name.size() + type.size());
    }
    ADD_FAILURE() << "no string value " << name << " in: " << result.out;
    return std::nullopt;
  }

  bool hasRegistryKey(const std::string& key) const { return run({"reg", "query", key}).code == 0; }

 private:
  TempFolder folder_;
  fs::path prefix_;
};

// Where a default install puts things, as Windows paths.
struct InstalledPaths {
  explicit InstalledPaths(const ThrowawayPrefix& prefix)
      : folder(prefix.windowsFolder("LOCALAPPDATA") + R"(\Programs\Tavrin Agent)"),
        program(folder + "\\" + kProgram),
        headless(folder + "\\" + kHeadless),
        uninstaller(folder + R"(\uninstall.exe)"),
        shortcut(prefix.windowsFolder("APPDATA") + R"(\Microsoft\Windows\Start Menu\Programs\Tavrin Local Agent.lnk)"),
        settings(prefix.windowsFolder("APPDATA") + R"(\Tavrin Agent\agent.conf)") {}
  std::string folder;
  std::string program;
  std::string headless;
  std::string uninstaller;
  std::string shortcut;
  std::string settings;
};

TEST(WindowsInstaller, SilentInstallPutsTheProgramShortcutAndUninstallEntryInPlace) {
  ThrowawayPrefix prefix;
  ASSERT_EQ(prefix.install({"/S"}), 0);
  const InstalledPaths paths(prefix);

  for (const auto& file : {paths.program, paths.headless, paths.uninstaller, paths.folder + R"(\README.md)",
                           paths.folder + R"(\licenses\openssl)", paths.folder + R"(\licenses\curl)"})
    EXPECT_TRUE(fs::exists(prefix.linuxPath(file))) << file;
  // The shortcut holds its target's path as it was given.
  EXPECT_NE(readFile(prefix.linuxPath(paths.shortcut)).find(paths.program), std::string::npos);

  const struct {
    const char* name;
    std::string value;
  } entries[] = {
      {"DisplayName", "Tavrin Local Agent"},
      {"DisplayVersion", TAVRIN_VERSION},
      {"InstallLocation", paths.folder},
      {"UninstallString", '"' + paths.uninstaller + '"'},
      {"QuietUninstallString", '"' + paths.uninstaller + "\" /S"},
  };
  for (const auto& entry : entries) EXPECT_EQ(prefix.registryValue(kUninstallKey, entry.name), entry.value);
}

TEST(WindowsInstaller, InstalledHeadlessProgramStartsAndAnswersHealth) {
  ThrowawayPrefix prefix;
  ASSERT_EQ(prefix.install({"/S"}), 0);
  const auto port = freePort();
  ChildProcess agent = prefix.start({InstalledPaths(prefix).headless, "--port", std::to_string(port)});
  ASSERT_TRUE(agent.waitForOutput(kReadyLine, kStartLimit)) << agent.stdoutText() << agent.stderrText();
  const auto health = exchangeOnceListening(port, "GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, R"({"status":"ok"})");
  agent.signal(SIGINT);
  EXPECT_TRUE(agent.wait(30s).has_value());
}

struct StartAtLoginCase {
  const char* name;
  std::vector<std::vector<std::string>> installs;  // one after another, each with these arguments
  bool startsAtLogin;
};

void PrintTo(const StartAtLoginCase& c, std::ostream* out) { *out << c.name; }

class WindowsInstallerStartAtLogin : public ::testing::TestWithParam<StartAtLoginCase> {};

TEST_P(WindowsInstallerStartAtLogin, RunValueNamesTheInstalledProgramOnlyWhenChosen) {
  ThrowawayPrefix prefix;
  for (const auto& args : GetParam().installs) ASSERT_EQ(prefix.install(args), 0);
  const auto expected =
      GetParam().startsAtLogin ? std::optional('"' + InstalledPaths(prefix).program + '"') : std::nullopt;
  EXPECT_EQ(prefix.registryValue(kRunKey, kRunValue), expected);
}

INSTANTIATE_TEST_SUITE_P(Installs, WindowsInstallerStartAtLogin,
                         ::testing::Values(StartAtLoginCase{"SilentLeavesItOff", {{"/S"}}, false},
                                           StartAtLoginCase{"SwitchTurnsItOn", {{"/S", "/StartAtLogin"}}, true},
                                           StartAtLoginCase{
                                               "SilentReinstallKeepsItOn", {{"/S", "/StartAtLogin"}, {"/S"}}, true}),
                         [](const auto& instance) { return std::string(instance.param.name); });

TEST(WindowsInstaller, UninstallerRemovesWhatWasInstalledAndKeepsTheSettings) {
  ThrowawayPrefix prefix;
  ASSERT_EQ(prefix.install({"/S", "/StartAtLogin"}), 0);
  const InstalledPaths paths(prefix);
  const auto settings = prefix.linuxPath(paths.settings);
  fs::create_directories(settings.parent_path());
  std::ofstream(settings) << "port = 43901\n";

  // The uninstaller runs from a copy of itself and returns at once; its last step removes its entry.
  ASSERT_EQ(prefix.run({paths.uninstaller, "/S"}).code, 0);
  ASSERT_TRUE(eventually([&] { return !prefix.hasRegistryKey(kUninstallKey); }, kWait, 200ms));

  EXPECT_FALSE(fs::exists(prefix.linuxPath(paths.folder)));
  EXPECT_FALSE(fs::exists(prefix.linuxPath(paths.shortcut)));
  EXPECT_EQ(prefix.registryValue(kRunKey, kRunValue), std::nullopt);
  EXPECT_TRUE(fs::exists(prefix.linuxPath(paths.folder).parent_path()));  // %LOCALAPPDATA%\Programs is not ours
  EXPECT_EQ(readFile(settings), "port = 43901\n");
}

// Windows keeps a running program's file: both stop before they change anything, with exit code 2.
TEST(WindowsInstaller, RunningProgramStopsInstallAndUninstallUnchanged) {
  ThrowawayPrefix prefix;
  // A folder without spaces: _?= (the uninstaller runs in place, and its exit code comes back)
  // must be the last argument and unquoted.
  const std::string folder = R"(C:\TavrinAgent)";
  const std::vector<std::string> install = {"/S", "/D=" + folder};
  ASSERT_EQ(prefix.install(install), 0);
  const std::string program = folder + "\\" + kHeadless;
  const std::vector<std::string> uninstall = {folder + R"(\uninstall.exe)", "/S", "_?=" + folder};

  const auto port = freePort();
  ChildProcess agent = prefix.start({program, "--port", std::to_string(port)});
  ASSERT_TRUE(agent.waitForOutput(kReadyLine, kStartLimit)) << agent.stdoutText() << agent.stderrText();
  EXPECT_EQ(prefix.install(install), 2);
  EXPECT_EQ(prefix.run(uninstall).code, 2);
  EXPECT_TRUE(fs::exists(prefix.linuxPath(program)));
  EXPECT_TRUE(prefix.hasRegistryKey(kUninstallKey));

  agent.signal(SIGINT);
  ASSERT_TRUE(agent.wait(30s).has_value());
  EXPECT_EQ(prefix.install(install), 0);
  EXPECT_EQ(prefix.run(uninstall).code, 0);
  EXPECT_FALSE(fs::exists(prefix.linuxPath(program)));
  EXPECT_FALSE(prefix.hasRegistryKey(kUninstallKey));
}

}  // namespace
}  // namespace tavrin::testing
