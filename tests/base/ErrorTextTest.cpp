// What a person is told of a system's or a library's error: the cause in Chinese, then the original text in
// brackets; on every system.

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "base/ErrorText.h"
#include "base/Os.h"
#include "tests/base/TempDir.h"

namespace {

std::string Worded(std::string_view Cause, const std::string& Original) {
    return std::string(Cause) + "（" + Original + "）";
}

// Every common cause from its error code, and a code of no known cause with the general sentence.
TEST(ErrorTextTest, ASystemErrorIsItsCauseInChineseWithTheSystemsText) {
    const struct {
        std::errc Code;
        const char* Cause;
    } cases[] = {
        {std::errc::address_in_use, "端口已被占用"},
        {std::errc::permission_denied, "没有访问权限"},
        {std::errc::operation_not_permitted, "没有访问权限"},
        {std::errc::no_such_file_or_directory, "文件或文件夹不存在"},
        {std::errc::connection_refused, "连接被拒绝"},
        {std::errc::connection_reset, "连接被对方断开"},
        {std::errc::timed_out, "等待超时"},
        {std::errc::network_unreachable, "网络不通"},
        {std::errc::no_space_on_device, "磁盘已满"},
        {std::errc::read_only_file_system, "文件系统只读"},
        {std::errc::is_a_directory, "这是文件夹，不是文件"},
        {std::errc::argument_out_of_domain, "系统出错"},
    };
    for (const auto& c : cases) {
        const std::error_code error = std::make_error_code(c.Code);
        EXPECT_EQ(ErrorText(error), Worded(c.Cause, error.message()));
        // The same error raised, with what the raiser said before the system's text.
        EXPECT_EQ(ErrorText(std::system_error(error, "bind 0.0.0.0:8886")),
                  Worded(c.Cause, "bind 0.0.0.0:8886: " + error.message()));
    }
}

// A failure the system itself reports, through the operating-system interface.
TEST(ErrorTextTest, AFailedOpenSaysTheFileIsMissing) {
    TTempDir dir;
    std::error_code error;
    const Os::TFile file = Os::OpenFile(dir.Path() / "missing.ini", {}, error);
    ASSERT_TRUE(error);
    EXPECT_EQ(ErrorCause(error), TErrorCause::NoSuchFile);
    EXPECT_EQ(ErrorText(error), Worded("文件或文件夹不存在", SystemMessage(error)));
    EXPECT_FALSE(SystemMessage(error).empty());
}

// Texts as libraries and systems word them, each cause and none; ours (Chinese) are never worded twice.
TEST(ErrorTextTest, ALibrarysTextIsWordedByWhatItSays) {
    const struct {
        std::string Text;
        std::string Worded;
    } cases[] = {
        {"bind: Address already in use", "端口已被占用（bind: Address already in use）"},
        {"Only one usage of each socket address is normally permitted.",
         "端口已被占用（Only one usage of each socket address is normally permitted.）"},
        {"Access is denied.", "没有访问权限（Access is denied.）"},
        {"open: Permission denied", "没有访问权限（open: Permission denied）"},
        {"The system cannot find the file specified.",
         "文件或文件夹不存在（The system cannot find the file specified.）"},
        {"connect: Connection refused", "连接被拒绝（connect: Connection refused）"},
        {"Connection timed out", "等待超时（Connection timed out）"},
        {"Host not found (authoritative)", "找不到这个主机名（Host not found (authoritative)）"},
        {"database is locked while executing \"update T_Room\"",
         "数据库被其他程序锁定（database is locked while executing \"update T_Room\"）"},
        {"file is not a database", "文件不是数据库（file is not a database）"},
        {"/opt/vendor/libICDLL.so: wrong ELF class: ELFCLASS32",
         "不是能加载的程序或库，或者 32 位和 64 位不符（/opt/vendor/libICDLL.so: wrong ELF class: "
         "ELFCLASS32）"},
        {"Unable to write to /srv/desk1/Option.ini", "无法写入（Unable to write to /srv/desk1/Option.ini）"},
        {"Something odd\r\n  happened", "系统出错（Something odd happened）"},
        {"", "系统出错"},
        {"端口已被占用（Address already in use）", "端口已被占用（Address already in use）"},
        {"/srv/前台 不是门锁系统文件夹", "/srv/前台 不是门锁系统文件夹"},
        {"无法读取\n第二行", "无法读取 第二行"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorText(std::string_view(c.Text)), c.Worded) << c.Text;
        EXPECT_EQ(ErrorText(std::runtime_error(c.Text)), c.Worded) << c.Text;
        EXPECT_EQ(ErrorText(std::string_view(c.Worded)), c.Worded) << "worded twice: " << c.Worded;
    }
}

// A file system's error names the path as well as the cause.
TEST(ErrorTextTest, AFileSystemErrorKeepsItsPath) {
    TTempDir dir;
    const std::filesystem::path missing = dir.Path() / "missing";
    try {
        std::filesystem::resize_file(missing, 1);
        FAIL() << "no error for " << missing;
    } catch (const std::filesystem::filesystem_error& e) {
        const std::string text = ErrorText(e);
        EXPECT_TRUE(text.starts_with("文件或文件夹不存在（")) << text;
        EXPECT_NE(text.find(missing.filename().string()), std::string::npos) << text;
    }
}

#ifdef _WIN32
// Windows' socket errors, which the C++ library neither maps nor words.
TEST(ErrorTextTest, WindowsSocketErrorsHaveTheirCauses) {
    const struct {
        int Code;
        TErrorCause Cause;
        const char* Text;
    } cases[] = {
        {10048, TErrorCause::AddressInUse, "端口已被占用"},     // WSAEADDRINUSE
        {10013, TErrorCause::AccessDenied, "没有访问权限"},     // WSAEACCES
        {10061, TErrorCause::ConnectionRefused, "连接被拒绝"},  // WSAECONNREFUSED
        {10060, TErrorCause::TimedOut, "等待超时"},             // WSAETIMEDOUT
        {32, TErrorCause::FileInUse, "文件正被其他程序使用"},   // ERROR_SHARING_VIOLATION
        {126, TErrorCause::NoSuchFile, "文件或文件夹不存在"},   // ERROR_MOD_NOT_FOUND
        {193, TErrorCause::WrongFormat,
         "不是能加载的程序或库，或者 32 位和 64 位不符"},  // ERROR_BAD_EXE_FORMAT
    };
    for (const auto& c : cases) {
        const std::error_code error(c.Code, std::system_category());
        EXPECT_EQ(ErrorCause(error), c.Cause) << c.Code;
        const std::string text = ErrorText(error);
        EXPECT_TRUE(text.starts_with(std::string(c.Text) + "（")) << text;
        EXPECT_EQ(text.find("Unknown error"), std::string::npos) << text;
    }
}
#endif

}  // namespace
