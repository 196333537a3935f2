// The data folders under the per-user configuration folder.
#include "app/folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "app_test_util.h"

namespace pixmill {
namespace {

// Sets or unsets an environment variable for one test and restores it afterwards.
class TEnvVar {
 public:
  TEnvVar(const char* name, const char* value) : name_(name) {
    // The old value is copied before the change, since setenv and unsetenv may invalidate the
    // pointer getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~TEnvVar() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // The pointer is kept without a copy, so the name must outlive the object; string literals do.
  const char* name_;
  // Empty when the variable was not set at all, which differs from set to an empty string; the
  // destructor then unsets it.
  std::optional<std::string> old_;
};

// Both spellings of the folder must give the same path, with a single slash before the program's
// folder.
TEST(Folders, XdgConfigHomeWithAndWithoutTrailingSlash) {
  apptest::TTempDir dir;
  {
    TEnvVar xdg("XDG_CONFIG_HOME", dir.Str().c_str());
    EXPECT_EQ(AppConfigFolder(), dir.Str() + "/pixmill_gui/");
  }
  {
    TEnvVar xdg("XDG_CONFIG_HOME", (dir.Str() + "/").c_str());
    EXPECT_EQ(AppConfigFolder(), dir.Str() + "/pixmill_gui/");
  }
}

TEST(Folders, EmptyOrUnsetXdgConfigHomeUsesHomeConfig) {
  apptest::TTempDir dir;
  // HOME points into the temporary directory for both blocks, so the fallback does not create
  // folders in the user's real home.
  TEnvVar home("HOME", dir.Str().c_str());
  {
    TEnvVar xdg("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(AppConfigFolder(), dir.Str() + "/.config/pixmill_gui/");
  }
  {
    TEnvVar xdg("XDG_CONFIG_HOME", "");
    EXPECT_EQ(AppConfigFolder(), dir.Str() + "/.config/pixmill_gui/");
    EXPECT_EQ(PresetsFolder(), dir.Str() + "/.config/pixmill_gui/output/presets/");
    EXPECT_TRUE(std::filesystem::is_directory(dir.Str() + "/.config/pixmill_gui/output/presets"));
  }
}

TEST(Folders, EachFunctionCreatesItsFolder) {
  apptest::TTempDir dir;
  TEnvVar xdg("XDG_CONFIG_HOME", (dir.Str() + "/deep/config").c_str());
  const std::string base = dir.Str() + "/deep/config/pixmill_gui/";
  // Nothing exists yet, not even the "deep" parent, so the folders found at the end were made by
  // the calls between.
  EXPECT_FALSE(std::filesystem::exists(base));
  EXPECT_EQ(OutputFolder(), base + "output/");
  EXPECT_EQ(StylesFolder(), base + "output/styles/");
  EXPECT_EQ(BlockShadersFolder(), base + "output/blockshaders/");
  EXPECT_EQ(PalettesFolder(), base + "output/palettes/");
  EXPECT_EQ(PresetsFolder(), base + "output/presets/");
  for (const char* sub : {"output", "output/styles", "output/blockshaders", "output/palettes", "output/presets"}) {
    EXPECT_TRUE(std::filesystem::is_directory(base + sub)) << sub;
  }
}

// The path comes back as usual and nothing is thrown, although a regular file stands where a
// parent folder is needed. A caller learns of the problem only when it uses the path.
TEST(Folders, AFolderThatCannotBeMadeIsNotReported) {
  apptest::TTempDir dir;
  apptest::WriteFile(dir.File("file"), "x");  // a file where a folder would have to be
  TEnvVar xdg("XDG_CONFIG_HOME", dir.File("file").c_str());
  EXPECT_EQ(PresetsFolder(), dir.File("file") + "/pixmill_gui/output/presets/");
}

}  // namespace
}  // namespace pixmill
