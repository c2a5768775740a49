// The encoder link's key file on POSIX: only its owner may read it.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "link/EncoderKey.h"
#include "tests/TempDir.h"

namespace {

TEST(EncoderKeyTest, ANewKeyIsPrivate) {
    TTempDir dir;
    const std::filesystem::path file = dir.Path() / "link.key";
    WriteNewKeyFile(file);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
