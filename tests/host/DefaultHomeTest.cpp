// The home of a program started without --home, among this system's own folders (POSIX's /usr, /opt, ...;
// Windows' own folder and the Program Files folders).

#include "host/DefaultHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>

#include "base/Os.h"
#include "base/PathText.h"
#include "tests/base/TempDir.h"

namespace {

namespace fs = std::filesystem;

fs::path UpperCase(const fs::path& Folder) {
    std::string text = PathToUtf8(Folder);
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return PathFromUtf8(text);
}

TEST(DefaultHomeTest, TheSystemsFoldersAndWhatLiesInThemAreNeverTheHome) {
    ASSERT_FALSE(Os::SystemFolders().empty());
    for (const fs::path& system : Os::SystemFolders()) {
        SCOPED_TRACE(PathToUtf8(system));
        EXPECT_TRUE(IsSystemFolder(system));
        EXPECT_TRUE(IsSystemFolder(system / "keybridge" / "bin"));
        EXPECT_TRUE(IsSystemFolder(system / "keybridge" / ".." / "x"));
        // Other letters name the same folder only where the system ignores their case (Windows).
        EXPECT_EQ(IsSystemFolder(UpperCase(system) / "keybridge"),
                  Os::SameFileName(UpperCase(system), system));
        // A sibling whose name only begins like it is not one of them.
        EXPECT_FALSE(IsSystemFolder(system.parent_path() / (PathToUtf8(system.filename()) + "x")));
    }
    const TTempDir dir;
    EXPECT_FALSE(IsSystemFolder(dir.Path()));
    EXPECT_TRUE(IsSystemFolder(dir.Path().root_path()));
    EXPECT_FALSE(IsSystemFolder("relative/folder"));
}

TEST(DefaultHomeTest, AProgramAmongTheSystemsFoldersTakesTheInstalledHomeOrSaysWhy) {
    const fs::path programs = Os::SystemFolders().back() / "keybridge";
    const TDefaultHome home = DefaultHome(programs, true);
    if (const std::optional<fs::path> installed = InstalledHome()) {
        EXPECT_EQ(installed->parent_path().filename(), "keybridge");
        EXPECT_EQ(installed->parent_path().parent_path(), Os::ProgramDataFolder());
        EXPECT_FALSE(IsSystemFolder(*installed));
        std::error_code ec;
        if (fs::is_directory(*installed, ec)) {
            EXPECT_EQ(home.Folder, *installed);
        } else {
            EXPECT_TRUE(home.Folder.empty());
            EXPECT_NE(home.Refusal.find("安装在 " + PathToUtf8(programs) + " 的 keybridge 的主目录 " +
                                        PathToUtf8(*installed) + " 不存在"),
                      std::string::npos)
                << home.Refusal;
        }
    } else {
        EXPECT_TRUE(home.Folder.empty());
        EXPECT_NE(home.Refusal.find(PathToUtf8(programs) + " 是系统文件夹"), std::string::npos)
            << home.Refusal;
    }
    // A folder of its own is the home, unless it cannot be written.
    const TTempDir dir;
    EXPECT_EQ(DefaultHome(dir.Path(), true).Folder, dir.Path());
    const TDefaultHome unwritable = DefaultHome(dir.Path(), false);
    EXPECT_TRUE(unwritable.Folder.empty());
    EXPECT_NE(unwritable.Refusal.find("无法写入"), std::string::npos) << unwritable.Refusal;
}

}  // namespace
