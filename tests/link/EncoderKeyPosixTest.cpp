// The encoder link's key file on POSIX: only its owner may read it.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>

#include "link/EncoderKey.h"
#include "tests/base/TempDir.h"

namespace {

TEST(EncoderKeyTest, ANewKeyIsPrivate) {
    TTempDir dir;
    const std::filesystem::path file = dir.Path() / "link.key";
    WriteNewKeyFile(file);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// As ssh refuses a private key that others may read: the file, its mode and the command that fixes it,
// never the key; the fix makes it usable.
TEST(EncoderKeyTest, AKeyThatOthersMayUseIsRefused) {
    TTempDir dir;
    const std::filesystem::path file = dir.Path() / "it's a key";  // the fix quotes it for the shell
    WriteNewKeyFile(file);
    const std::string key = ReadFileBytes(file).substr(0, 16);
    for (const mode_t mode : {0644, 0640, 0604, 0660, 0602, 0620, 0610, 0601}) {
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        try {
            ReadKeyFile(file);
            ADD_FAILURE() << "read with the mode " << std::oct << mode;
        } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            char octal[8];
            std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
            EXPECT_NE(what.find(file.string()), std::string::npos) << what;
            EXPECT_NE(what.find(std::string("权限是 ") + octal), std::string::npos) << what;
            EXPECT_NE(what.find("chmod 600 '" + dir.Path().string() + "/it'\\''s a key'"), std::string::npos)
                << what;
            EXPECT_EQ(what.find(key), std::string::npos) << what;
        }
    }
    for (const mode_t mode : {0600, 0400, 0700}) {
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        EXPECT_NO_THROW(ReadKeyFile(file)) << std::oct << mode;
    }
}

}  // namespace
