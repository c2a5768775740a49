// The shipped encoder library through the loader, with lock-system folders whose names a hotel's Windows
// may give them: the loader hands the folder to the library in the system's code page (Windows' ANSI code
// page, 936 on a Chinese one), and a folder that the code page cannot name never reaches the library.

#include "icdll/IcdllLibrary.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/Os.h"
#include "base/PathText.h"
#include "icdll/CardData.h"
#include "icdll/EncoderFolder.h"
#include "tests/base/TempDir.h"

namespace {

TEST(IcdllLibraryTest, FoldersReachTheLibraryInTheSystemCodePageOrAreSaidToBeOutsideIt) {
    const TTempDir dir;
    const TIcdllFunctions library = LoadIcdll("");
    const auto open = [&](const std::string& Path) {
        std::array<std::uint8_t, ICDLL_BUFFER_SIZE> buffer{};
        PutBufferText(buffer.data(), Path);
        const std::uint8_t code = library.OpenPort(0, buffer.data());
        library.ClosePort();
        return code;
    };
    // Chinese (in GBK), a Latin letter with an accent, a key symbol that no ANSI code page holds.
    for (const std::string name : {"门锁系统 前台", "Réception", "\xF0\x9F\x94\x91"}) {
        const std::string path = PathToUtf8(dir.Path() / PathFromUtf8(name));
        SCOPED_TRACE(path + " in code page " + Os::SystemCodePageName());
        TEncoderFolder::Init(PathFromUtf8(path));
        if (Os::Utf8ToSystemCodePage(path)) {
            EXPECT_EQ(open(path), ICDLL_OK);
            EXPECT_EQ(IcdllPathProblem(path), "");
        } else {
            EXPECT_EQ(open(path), ICDLL_OPEN_BAD_PATH);
            EXPECT_NE(IcdllPathProblem(path).find("系统代码页 " + Os::SystemCodePageName() + " 无法表示"),
                      std::string::npos)
                << IcdllPathProblem(path);
        }
    }
}

}  // namespace
