// The desktop program's tray image follows the user's app theme: the application icon in the dark
// theme, the tray image in the light one, switched when the system announces a theme change.
#include <gtest/gtest.h>

#include <optional>

#include <winsock2.h>
#include "gui_program.hpp"
#include "support/ports.hpp"

namespace {

using namespace tavrin::gui_test;

constexpr wchar_t kPersonalize[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr wchar_t kAppsUseLightTheme[] = L"AppsUseLightTheme";

// The user's "AppsUseLightTheme", written or removed; the test's end puts back what was there.
class AppTheme {
 public:
  AppTheme() {
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, kPersonalize, kAppsUseLightTheme, RRF_RT_REG_DWORD, nullptr, &value, &size) ==
        ERROR_SUCCESS)
      saved_ = value;
  }
  ~AppTheme() { set(saved_); }
  AppTheme(const AppTheme&) = delete;
  AppTheme& operator=(const AppTheme&) = delete;

  static void set(std::optional<DWORD> light) {
    if (light)
      RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalize, kAppsUseLightTheme, REG_DWORD, &*light, sizeof *light);
    else
      RegDeleteKeyValueW(HKEY_CURRENT_USER, kPersonalize, kAppsUseLightTheme);
  }

 private:
  std::optional<DWORD> saved_;
};

// The resource identifier of the image the program's tray icon shows; 0 when it does not answer.
WORD trayImage(HWND window) {
  COPYDATASTRUCT request{tavrin::gui::kReadTrayImageRequest, 0, nullptr};
  DWORD_PTR answer = 0;
  SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&request), SMTO_NORMAL, 5000, &answer);
  return static_cast<WORD>(answer);
}

// The system's announcement of a setting change, for the area that `area` names.
void announce(HWND window, const wchar_t* area) {
  SendMessageTimeoutW(window, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(area), SMTO_NORMAL, 5000, nullptr);
}

TEST(GuiTray, TheTrayShowsTheImageOfTheAppThemeAndSwitchesWhenTheThemeChanges) {
  AppTheme theme;
  AppTheme::set(0);  // dark before the start
  GuiProgram program(tavrin::testing::freePort());
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.waitForVisibleWindow());
  ASSERT_EQ(trayImage(program.window()), tavrin::gui::kAppIconResource) << "dark at the start";

  struct Change {
    const char* what;
    std::optional<DWORD> light;
    const wchar_t* area;
    WORD expected;
  };
  const Change changes[] = {
      {"to light", 1, L"ImmersiveColorSet", tavrin::gui::kTrayImageResource},
      {"to dark", 0, L"ImmersiveColorSet", tavrin::gui::kAppIconResource},
      {"to no value: light", std::nullopt, L"ImmersiveColorSet", tavrin::gui::kTrayImageResource},
      {"to dark, announced for another area: unchanged", 0, L"Environment", tavrin::gui::kTrayImageResource},
      {"to dark, announced after all", 0, L"ImmersiveColorSet", tavrin::gui::kAppIconResource},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    AppTheme::set(change.light);
    announce(program.window(), change.area);
    EXPECT_EQ(trayImage(program.window()), change.expected);
  }
}

}  // namespace
