// What the door-lock option dialog does, without a toolkit, over the real Option.ini of a test home.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/IniFile.h"
#include "doorlock/OptionFormLogic.h"
#include "host/OptionUnit.h"
#include "host/ProcessState.h"
#include "tests/app/FormHome.h"

namespace {
const TFormMessage Restart{"请重新启动程序,以启用设置的参数！", "提示", TMessageIcon::Information};
}  // namespace

class OptionFormLogicTest : public ::testing::Test {
protected:
    void Start(const std::string& IniText) {
        FHome.reset();  // the old home's process state goes first
        FHome = std::make_unique<TFormHome>(IniText);
    }
    std::unique_ptr<TFormHome> FHome;
};

// The port item whose name is PortName in any letter case, none for a name outside the list.
TEST_F(OptionFormLogicTest, TheDialogShowsOptionsValues) {
    const std::pair<const char*, int> cases[] = {
        {"COM1", 0}, {"com3", 2}, {"Com6", 5}, {"COM9", -1}, {"", -1}};
    for (const auto& [name, index] : cases) {
        SCOPED_TRACE(name);
        Start(std::string("PortName=") + name + "\r\nDoorlockType=RF\r\n");
        const OptionForm::TFields fields = OptionForm::FormCreate();
        EXPECT_EQ(fields.PortIndex, index);
        EXPECT_EQ(fields.DoorlockType, "RF");
        EXPECT_EQ(fields.AppPath, FHome->EncoderDir().string());
    }
    EXPECT_EQ(std::vector<std::string>(OptionForm::PortNames.begin(), OptionForm::PortNames.end()),
              (std::vector<std::string>{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6"}));
    EXPECT_EQ(std::string(OptionForm::DoorlockTypes[0]), "QX-50");
}

// OK, which Enter presses, stores the item as the list shows it and the typed texts, saves the four keys
// (DbType as it was) and asks for a restart; no item stores an empty name. Nothing reaches the encoder.
TEST_F(OptionFormLogicTest, OkStoresAndSavesEveryKey) {
    EXPECT_EQ(OptionForm::EnterButton, "OKBtn");
    struct TCase {
        int PortIndex;
        const char* Stored;
    };
    for (const TCase& c : {TCase{2, "COM3"}, TCase{-1, ""}}) {
        SCOPED_TRACE(c.Stored);
        Start("PortName=com3\r\nDoorlockType=RF\r\nDbType=7\r\n");
        const TFormReply reply = OptionForm::OKBtnClick({c.PortIndex, "QX-50", "D:\\门锁\\Lockdesk"});
        EXPECT_TRUE(reply.Close);
        EXPECT_EQ(reply.Boxes, std::vector<TFormMessage>{Restart});
        EXPECT_EQ(Option->PortName, c.Stored);
        const TIniFile ini(FHome->OptionFile());
        EXPECT_EQ(ini.ReadString("DoorlockOption", "PortName", "(none)"), c.Stored);
        EXPECT_EQ(ini.ReadString("DoorlockOption", "DoorlockType", ""), "QX-50");
        EXPECT_EQ(ini.ReadString("DoorlockOption", "AppPath", ""), "D:\\门锁\\Lockdesk");
        EXPECT_EQ(ini.ReadString("DoorlockOption", "DbType", ""), "7");
        EXPECT_EQ(ini.ReadInteger("SysOption", "DoorlockPortNo", 0), FHome->Port());
        EXPECT_TRUE(FHome->Device.Calls().empty());
    }
}

// A save that fails: the error box, the dialog stays, the values are in Option already.
TEST_F(OptionFormLogicTest, ASaveErrorIsShownAndKeepsTheDialog) {
    Start("PortName=COM1\r\n");
    const std::string unwritable = (FHome->Home() / "missing" / "Option.ini").string();
    Option->FileName = unwritable;
    const TFormReply reply = OptionForm::OKBtnClick({1, "QX-50", "/opt/lockdesk"});
    EXPECT_FALSE(reply.Close);
    EXPECT_EQ(reply.Boxes,
              std::vector<TFormMessage>{ErrorBox("无法写入（Unable to write to " + unwritable + "）")});
    EXPECT_EQ(Option->PortName, "COM2");
}

// Option.ini that has become unreadable since the start is not rewritten: that would drop every setting.
TEST_F(OptionFormLogicTest, AnOptionIniThatCannotBeReadIsNotWritten) {
    Start("");
    std::filesystem::remove(FHome->OptionFile());
    std::filesystem::create_directory(FHome->OptionFile());
    const TFormReply reply = OptionForm::OKBtnClick({1, "QX-50", "/opt/lockdesk"});
    EXPECT_FALSE(reply.Close);
    EXPECT_EQ(reply.Boxes, std::vector<TFormMessage>{
                               ErrorBox("设置文件 " + FHome->OptionFile().string() +
                                        " 无法读取: 它是一个文件夹；为免丢失其中的设置，不写入该文件")});
    EXPECT_TRUE(std::filesystem::is_empty(FHome->OptionFile()));
    std::filesystem::remove(FHome->OptionFile());
}
