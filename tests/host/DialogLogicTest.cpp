// What the host's small dialogs do, without a toolkit, over a real Option.ini: the password prompt, the
// change of the password, the About box of each kind, a virtual device's folder dialog, and the fields
// the card test dialogs open with.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/IniFile.h"
#include "base/TextCodec.h"
#include "host/AboutFormLogic.h"
#include "host/CardTestFields.h"
#include "host/DeviceFolderFormLogic.h"
#include "host/PasswordFormLogic.h"
#include "host/ProcessState.h"
#include "host/SysOptionUnit.h"
#include "tests/app/KindHome.h"

namespace {

const TFormMessage WrongPassword{"密码错误 ！", "提示", TMessageIcon::Error};
const TFormMessage Mismatch{"您两次输入的密码不一致，请重新输入！", "提示", TMessageIcon::Error};
const TFormMessage Changed{"管理员密码更改成功！", "提示", TMessageIcon::Information};
const TFormMessage Restart{"请重新启动程序,以启用设置的参数！", "提示", TMessageIcon::Information};
const std::string Sections =
    "[HandOption]\r\nFolder=/srv/hand\r\n; kept as it is\r\n\r\n[MemberOption]\r\nFolder=/srv/member\r\n";
const TDeviceFolderDialog HandDialog{"手牌接口配置", "HandOption"};

// The refusal to write an Option.ini that is not text since the start: its byte Position is Byte.
std::string NotTextRefusal(const std::filesystem::path& File, std::size_t Position, const char* Byte) {
    return "设置文件 " + File.string() + " 无法读取: 它不是文本文件（第 " + std::to_string(Position) +
           " 个字节是控制字符 " + Byte + "）；为免丢失其中的设置，不写入该文件";
}

}  // namespace

class DialogLogicTest : public ::testing::Test {
protected:
    void SetUp() override { Start(""); }
    void Start(const std::string& IniText) {
        FHome.reset();
        FHome = std::make_unique<TKindHome>(IniText);
    }
    std::filesystem::path OptionFile() const { return FHome->Path() / "Option.ini"; }

    std::unique_ptr<TKindHome> FHome;
};

TEST_F(DialogLogicTest, ThePromptTakesTheTrimmedPasswordInItsLetterCase) {
    struct TCase {
        const char* Typed;
        bool Accepted;
    };
    const TCase cases[] = {
        {"tesvik", true},  {"  tesvik\t", true}, {"\x01tesvik\r\n", true},
        {"TESVIK", false}, {"tes vik", false},   {"tesvi", false},
        {"", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Typed);
        const TFormReply reply = CheckPasswordForm::btnOKClick(c.Typed);
        EXPECT_EQ(reply.Close, c.Accepted);
        EXPECT_EQ(reply.Boxes,
                  c.Accepted ? std::vector<TFormMessage>{} : std::vector<TFormMessage>{WrongPassword});
    }
}

// Two entries that differ change nothing; two equal ones (blanks around them dropped) are saved as a
// digest with every other key as it was, and from then on only the new password passes.
TEST_F(DialogLogicTest, ChangingThePassword) {
    const std::string before = ReadFileBytes(OptionFile());
    const TFormReply mismatch = ChangePasswordForm::btnOKClick("new pass", "New pass");
    EXPECT_FALSE(mismatch.Close);
    EXPECT_EQ(mismatch.Boxes, std::vector<TFormMessage>{Mismatch});
    EXPECT_EQ(ReadFileBytes(OptionFile()), before);
    EXPECT_TRUE(CheckPasswordForm::btnOKClick("tesvik").Close);

    const TFormReply changed = ChangePasswordForm::btnOKClick("new pass", " new pass ");
    EXPECT_TRUE(changed.Close);
    EXPECT_EQ(changed.Boxes, std::vector<TFormMessage>{Changed});
    const TIniFile ini(OptionFile());
    EXPECT_TRUE(ini.ReadString("SysOption", "Password", "").starts_with("$argon2id$"));
    EXPECT_EQ(ini.ReadInteger("SysOption", "DoorlockPortNo", 0), FHome->Port(1));
    EXPECT_EQ(ini.ReadInteger("SysOption", "HandPortNo", 0), FHome->Port(4));
    EXPECT_EQ(ini.ReadString("SysOption", "ScanPortNo", ""), "8881");
    EXPECT_EQ(ini.ReadString("SysOption", "WriteLog", ""), "1");
    EXPECT_EQ(ini.ReadString("DoorlockOption", "PmsServerPort", ""), "9873");
    EXPECT_FALSE(CheckPasswordForm::btnOKClick("tesvik").Close);
    EXPECT_TRUE(CheckPasswordForm::btnOKClick("new pass").Close);

    // No rule limits it: two empty entries make the empty text the password.
    EXPECT_TRUE(ChangePasswordForm::btnOKClick("", " ").Close);
    EXPECT_TRUE(CheckPasswordForm::btnOKClick("").Close);
    EXPECT_FALSE(CheckPasswordForm::btnOKClick("new pass").Close);
}

// A save that fails: its error box, no success, the dialog stays; the password is in force in memory.
TEST_F(DialogLogicTest, APasswordThatCannotBeSavedIsSaidAndInForce) {
    const std::string unwritable = (FHome->Path() / "missing" / "Option.ini").string();
    SysOption->FileName = unwritable;
    const TFormReply reply = ChangePasswordForm::btnOKClick("another", "another");
    EXPECT_FALSE(reply.Close);
    ASSERT_EQ(reply.Boxes.size(), 1u);
    EXPECT_EQ(reply.Boxes[0].Caption, "");  // the application title
    EXPECT_EQ(reply.Boxes[0].Icon, TMessageIcon::Error);
    EXPECT_NE(reply.Boxes[0].Text.find(unwritable), std::string::npos) << reply.Boxes[0].Text;
    EXPECT_TRUE(CheckPasswordForm::btnOKClick("another").Close);
}

// An Option.ini that is no longer text is not rewritten: that would drop every setting in it.
TEST_F(DialogLogicTest, APasswordIsNotSavedOverAnOptionIniThatCannotBeRead) {
    const std::string garbage("[SysOption]\r\nDoorlockPortNo=1\r\n\0\x05\xFF", 34);
    WriteFileBytes(OptionFile(), garbage);
    const TFormReply reply = ChangePasswordForm::btnOKClick("new", "new");
    EXPECT_FALSE(reply.Close);
    EXPECT_EQ(reply.Boxes, std::vector<TFormMessage>{ErrorBox(NotTextRefusal(OptionFile(), 32, "0x00"))});
    EXPECT_EQ(ReadFileBytes(OptionFile()), garbage);
}

TEST_F(DialogLogicTest, AboutNamesTheActiveKind) {
    struct TCase {
        int Kind;
        const char* Caption;
        const char* Title;
    };
    const TCase cases[] = {
        {1, "关于 岚帆Tavo门锁接口", "岚帆Tavo门锁接口"},
        {2, "关于 岚帆Tavo公安接口", "岚帆Tavo公安接口"},
        {3, "关于 岚帆Tavo会员卡接口", "岚帆Tavo会员卡接口"},
        {4, "关于 岚帆Tavo手牌接口", "岚帆Tavo手牌接口"},
        {0, "关于...", ""},  // before an entry procedure ran: the designed caption
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Kind);
        InterfaceKind = c.Kind;
        const AboutForm::TTexts texts = AboutForm::FormCreate();
        EXPECT_EQ(texts.Caption, c.Caption);
        EXPECT_EQ(texts.lblAppTitle, c.Title);
        EXPECT_EQ(texts.lblVersion, "版本 1.0.0.0");
        EXPECT_FALSE(texts.lblCopyright.empty());
        EXPECT_FALSE(texts.lblCompany.empty());
    }
}

TEST_F(DialogLogicTest, TheFolderDialogShowsTheFolderOfItsOwnSection) {
    Start(Sections);
    EXPECT_EQ(DeviceFolderForm::FormCreate(HandDialog), "/srv/hand");
    EXPECT_EQ(DeviceFolderForm::FormCreate({"会员卡接口配置", "MemberOption"}), "/srv/member");
    EXPECT_EQ(DeviceFolderForm::FormCreate({"公安接口配置", "PoliceOption"}), "");
}

// OK rewrites the key alone, as GBK text, or adds its section; every other line stays as it was.
TEST_F(DialogLogicTest, TheFolderDialogSavesTheKeyAndKeepsEveryOtherLine) {
    struct TCase {
        const char* Section;
        std::string OldLine;  // the line the save replaces; empty: the section is added
    };
    const TCase cases[] = {
        {"HandOption", "Folder=/srv/hand"}, {"MemberOption", "Folder=/srv/member"}, {"PoliceOption", ""}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Section);
        Start(Sections);
        const std::string before = ReadFileBytes(OptionFile());
        const TFormReply reply = DeviceFolderForm::OKBtnClick({"配置", c.Section}, "/srv/前台 1");
        EXPECT_TRUE(reply.Close);
        EXPECT_EQ(reply.Boxes, std::vector<TFormMessage>{Restart});
        const std::string line = Utf8ToGbk("Folder=/srv/前台 1");
        std::string expected = before;
        if (c.OldLine.empty())
            expected += "[" + std::string(c.Section) + "]\r\n" + line + "\r\n";
        else
            expected.replace(expected.find(c.OldLine), c.OldLine.size(), line);
        EXPECT_EQ(ReadFileBytes(OptionFile()), expected);
        EXPECT_EQ(DeviceFolderForm::FormCreate({"配置", c.Section}), "/srv/前台 1");
    }
}

TEST_F(DialogLogicTest, TheFolderDialogSaysWhyItCannotSave) {
    Start(Sections);
    const std::string missing = (FHome->Path() / "missing" / "Option.ini").string();
    SysOption->FileName = missing;
    TFormReply reply = DeviceFolderForm::OKBtnClick(HandDialog, "/srv/new");
    EXPECT_FALSE(reply.Close);
    EXPECT_EQ(reply.Boxes,
              std::vector<TFormMessage>{ErrorBox("无法写入（Unable to write to " + missing + "）")});

    SysOption->FileName = OptionFile().string();
    const std::string garbage = ReadFileBytes(OptionFile()) + std::string("\x01\x02", 2);
    WriteFileBytes(OptionFile(), garbage);
    reply = DeviceFolderForm::OKBtnClick(HandDialog, "/srv/new");
    EXPECT_FALSE(reply.Close);
    EXPECT_EQ(reply.Boxes,
              std::vector<TFormMessage>{ErrorBox(NotTextRefusal(OptionFile(), garbage.size() - 1, "0x01"))});
    EXPECT_EQ(ReadFileBytes(OptionFile()), garbage);
}

// The card test dialogs open with the room 00, 01, 01, the copy box off and a stay from an hour before
// to two days after: across midnight too.
TEST_F(DialogLogicTest, CardTestFieldsStartAnHourAgoAndEndInTwoDays) {
    const TCardTestFields fields = CardTestFieldsAt(EncodeDateTime(2024, 3, 1, 0, 30, 15, 0));
    EXPECT_EQ(fields.Building + "/" + fields.Floor + "/" + fields.Room, "00/01/01");
    EXPECT_FALSE(fields.IsCopy);
    EXPECT_EQ(fields.CheckIn, "2024-02-29 23:30:15");
    EXPECT_EQ(fields.CheckOut, "2024-03-03 00:30:15");
    // What the dialog writes, the write reads back.
    EXPECT_EQ(FormatDateTime("YYYY-MM-DD HH:NN:SS", StrToDateTime(fields.CheckIn)), fields.CheckIn);
}
