// [LockLink] of Option.ini: whether there is a record link, its values, and the values that keep it from
// starting.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "doorlock/LockLinkOption.h"
#include "tests/base/TempDir.h"

namespace {

class LockLinkOptionTest : public ::testing::Test {
protected:
    TLockLinkOption Load(const std::string& Ini) {
        WriteFileBytes(File, Ini);
        TLockLinkOption option(File.string());
        option.Load();
        return option;
    }

    TTempDir Dir;
    std::filesystem::path File = Dir.Path() / "Option.ini";
};

TEST_F(LockLinkOptionTest, WithoutTheSectionThereIsNoRecordLink) {
    for (const std::string& ini :
         {std::string(), std::string("[SysOption]\r\nDoorlockPortNo=8886\r\n"),
          std::string("[LockLink]\r\n; Mode=listen\r\n[DoorlockOption]\r\nMode=listen\r\n")}) {
        const TLockLinkOption option = Load(ini);
        EXPECT_FALSE(option.Present()) << ini;
        EXPECT_FALSE(option.Usable()) << ini;
        EXPECT_TRUE(option.Problems.empty()) << ini;
    }
}

TEST_F(LockLinkOptionTest, DefaultsAndValues) {
    const TLockLinkOption listen = Load("[LockLink]\r\nMode=listen\r\n");
    EXPECT_TRUE(listen.Usable()) << (listen.Problems.empty() ? "" : listen.Problems[0]);
    EXPECT_EQ(listen.Mode, TLockLinkOption::TMode::Listen);
    EXPECT_EQ(listen.Port, 8887);
    EXPECT_EQ(listen.CodePage, TCodePage::Gbk);
    EXPECT_EQ(listen.AnswerSeconds, 10);
    EXPECT_EQ(listen.AliveSeconds, 300);
    EXPECT_EQ(listen.RoomLayout.Text(), "FRR,FFRR,BFFRR");
    EXPECT_EQ(listen.Building, "1");
    EXPECT_EQ(listen.CheckOutTime, 12 * 60);

    const TLockLinkOption connect = Load(
        "[locklink]\r\nmode=Connect\r\nPmsAddress=pms.hotel.lan:5010\r\nCodePage=utf-8\r\nAnswerSeconds="
        "25\r\n"
        "RoomLayout=RRFF,BFFRR\r\nBuilding=02\r\nCheckOutTime=11:30\r\nPort=9000\r\nAliveSeconds=2\r\n");
    EXPECT_TRUE(connect.Usable()) << (connect.Problems.empty() ? "" : connect.Problems[0]);
    EXPECT_EQ(connect.Mode, TLockLinkOption::TMode::Connect);
    ASSERT_TRUE(connect.Pms.has_value());
    EXPECT_EQ(connect.Pms->Host, "pms.hotel.lan");
    EXPECT_EQ(connect.Pms->Port, 5010);
    EXPECT_EQ(connect.CodePage, TCodePage::Utf8);
    EXPECT_EQ(connect.AnswerSeconds, 25);
    EXPECT_EQ(connect.RoomLayout.Text(), "RRFF,BFFRR");
    EXPECT_EQ(connect.Building, "02");
    EXPECT_EQ(connect.CheckOutTime, 11 * 60 + 30);
    EXPECT_EQ(connect.Port, 9000);
    EXPECT_EQ(connect.AliveSeconds, 2);
    // A port of the system's choice, whose address the status line then gives.
    EXPECT_EQ(Load("[LockLink]\r\nMode=listen\r\nPort=0\r\n").Port, 0);

    EXPECT_EQ(Load("[LockLink]\r\nMode=connect\r\nPmsAddress=[fd00::5]:5010\r\n").Pms->Host, "fd00::5");
}

// A value that would make the link speak or split rooms other than meant keeps it from starting; the line
// names the key and the value.
TEST_F(LockLinkOptionTest, ValuesThatKeepTheLinkFromStarting) {
    struct {
        const char* Keys;
        const char* Problem;
    } cases[] = {
        {"Port=9000\r\n", "Mode= 既不是 listen 也不是 connect"},
        {"Mode=server\r\n", "Mode=server 既不是"},
        {"Mode=connect\r\n", "PmsAddress= 不是 HOST:PORT"},
        {"Mode=connect\r\nPmsAddress=10.0.0.5\r\n", "PmsAddress=10.0.0.5 不是 HOST:PORT"},
        {"Mode=connect\r\nPmsAddress=[fd00::5]\r\n", "不是 HOST:PORT"},
        {"Mode=connect\r\nPmsAddress=10.0.0.5:0\r\n", "不是 HOST:PORT"},
        {"Mode=listen\r\nCodePage=Big5\r\n", "CodePage=Big5 既不是 GBK 也不是 UTF-8"},
        {"Mode=listen\r\nRoomLayout=FRX\r\n", "RoomLayout=FRX 房号格式 'FRX' 不能用"},
        {"Mode=listen\r\nRoomLayout=FRR,RRF\r\n", "一样长"},
        {"Mode=listen\r\nBuilding=1a\r\n", "Building=1a 不是一到三位数字"},
        {"Mode=listen\r\nBuilding=1000\r\n", "Building=1000"},
        {"Mode=listen\r\nBuilding=\r\n", "Building= 不是"},
        {"Mode=listen\r\nCheckOutTime=24:00\r\n", "CheckOutTime=24:00 不是 HH:MM"},
        {"Mode=listen\r\nCheckOutTime=12\r\n", "CheckOutTime=12 不是 HH:MM"},
    };
    for (const auto& c : cases) {
        const TLockLinkOption option = Load(std::string("[LockLink]\r\n") + c.Keys);
        EXPECT_TRUE(option.Present()) << c.Keys;
        EXPECT_FALSE(option.Usable()) << c.Keys;
        ASSERT_EQ(option.Problems.size(), 1u) << c.Keys;
        EXPECT_NE(option.Problems[0].find(c.Problem), std::string::npos) << option.Problems[0];
        EXPECT_EQ(option.Problems[0].rfind("Option.ini [LockLink] ", 0), 0u) << option.Problems[0];
    }
}

TEST_F(LockLinkOptionTest, UnusableNumbersTakeTheirDefaultWithAWarning) {
    const TLockLinkOption option =
        Load("[LockLink]\r\nMode=listen\r\nPort=70000\r\nAnswerSeconds=0\r\nAliveSeconds=0\r\n");
    EXPECT_TRUE(option.Usable());
    EXPECT_EQ(option.Port, 8887);
    EXPECT_EQ(option.AnswerSeconds, 10);
    EXPECT_EQ(option.AliveSeconds, 300);
    ASSERT_EQ(option.LoadWarnings.size(), 3u);
    EXPECT_NE(option.LoadWarnings[0].find("Port=70000"), std::string::npos) << option.LoadWarnings[0];
}

TEST_F(LockLinkOptionTest, AFileThatCannotBeReadStartsNoLink) {
    std::filesystem::create_directory(File);
    TLockLinkOption option(File.string());
    option.Load();
    EXPECT_FALSE(option.LoadError.empty());
    EXPECT_FALSE(option.Usable());
}

}  // namespace
