// What the bench tool's window does, without a toolkit, over the real virtual encoder: a lock-system
// folder in a temporary folder, and a working folder of its own whose info.ini names it.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/StrUtils.h"
#include "encbench/BenchFormLogic.h"
#include "icdll/EncoderFolder.h"
#include "icdll/ICDLL.h"
#include "tests/base/TempDir.h"
#include "tests/encbench/BenchFolders.h"
#include "tests/icdll/TestIcdll.h"
#include "tests/integration/ServeTestSupport.h"

namespace fs = std::filesystem;

bool operator==(const TDateTimeParts& A, const TDateTimeParts& B) {
    return A.Year == B.Year && A.Month == B.Month && A.Day == B.Day && A.Hour == B.Hour &&
           A.Minute == B.Minute && A.Second == B.Second && A.MilliSecond == B.MilliSecond;
}

void PrintTo(const TDateTimeParts& P, std::ostream* Out) {
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", P.Year, P.Month, P.Day, P.Hour,
                  P.Minute, P.Second, P.MilliSecond);
    *Out << text;
}

namespace {

const std::string DefaultCaption = "衡岭瑞通QX-50发卡机接口";
const std::string ExampleCard = "00100201524031514202403171230";

TDateTimeParts At(int Year, int Month, int Day, int Hour, int Minute, int Second = 0) {
    return {Year, Month, Day, Hour, Minute, Second, 0};
}

std::vector<std::string> Texts(const TBenchReply& Reply) {
    std::vector<std::string> texts;
    for (const TFormMessage& box : Reply.Boxes) texts.push_back(box.Text);
    return texts;
}

// The status line without its time stamp.
std::string LineOf(const TBenchReply& Reply) {
    return Reply.Outcome.size() > 9 ? Reply.Outcome.substr(9) : "";
}

}  // namespace

class BenchFormLogicTest : public ::testing::Test, protected TBenchFolders {
protected:
    void SetUp() override {
        FStartFolder = fs::current_path();
        Root = FDir.Path();
        MakeFolders();
        fs::current_path(WorkDir());
    }
    void TearDown() override {
        ::ClosePort();
        fs::current_path(FStartFolder);
    }

    // A window whose port is open on the fixture's encoder; its fields.
    TBenchFields Open() {
        FFields = FLogic.FormCreate(Now()).Fields;
        FFields = FLogic.BOpenPortClick(FFields).Fields;
        return FFields;
    }
    // Presses a button with the window's fields and keeps the fields it gives back.
    TBenchReply Press(TBenchReply (TBenchFormLogic::*Click)(const TBenchFields&)) {
        TBenchReply reply = (FLogic.*Click)(FFields);
        FFields = reply.Fields;
        return reply;
    }

    TTempDir FDir;
    fs::path FStartFolder;
    TBenchFormLogic FLogic;
    TBenchFields FFields;
};

// The window opens with room, building and floor 1, no card number and a card valid from the moment (to
// the second) for two days; the caption is the default while info.ini names none. Enter presses nothing.
TEST_F(BenchFormLogicTest, TheWindowOpensWithItsDefaults) {
    EXPECT_EQ(TBenchFormLogic::EnterButton, "");
    const TBenchReply created = FLogic.FormCreate(EncodeDateTime(2024, 2, 28, 23, 59, 58, 700));
    EXPECT_TRUE(created.Boxes.empty());
    EXPECT_EQ(created.Outcome, "");
    EXPECT_EQ(FLogic.Caption(), DefaultCaption);
    const TBenchFields& f = created.Fields;
    EXPECT_EQ(f.Edit1 + "/" + f.Edit2 + "/" + f.Edit3 + "/" + f.Edit4, "1/1/1/");
    EXPECT_EQ(f.DateTimePicker1, At(2024, 2, 28, 23, 59, 58));
    EXPECT_EQ(f.DateTimePicker3, f.DateTimePicker1);
    EXPECT_EQ(f.DateTimePicker2, At(2024, 3, 1, 23, 59, 58));
    EXPECT_EQ(f.DateTimePicker4, f.DateTimePicker2);
    EXPECT_EQ(Slot().Beeps, 0);  // opening the window touches no port
}

TEST_F(BenchFormLogicTest, TheCaptionComesFromGbkInfoIni) {
    WriteInfo("[sys]\r\ncaption=前台发卡机\r\n");
    FLogic.FormCreate(Now());
    EXPECT_EQ(FLogic.Caption(), "前台发卡机");
}

// No info.ini: the folder .\ (here the working folder, made a lock system) on port 1 reach the library,
// and info.ini is never written.
TEST_F(BenchFormLogicTest, WithoutInfoIniTheDefaultsReachTheLibrary) {
    fs::remove(InfoIni());
    TEncoderFolder::Init(WorkDir());
    FFields = FLogic.FormCreate(Now()).Fields;
    EXPECT_EQ(FLogic.Caption(), DefaultCaption);
    const TBenchReply opened = Press(&TBenchFormLogic::BOpenPortClick);
    EXPECT_TRUE(opened.Boxes.empty());
    EXPECT_EQ(LineOf(opened), "串口打开成功: 端口 1");
    const TEncoderFolder here(WorkDir());
    EXPECT_EQ(here.ReadSlot(1).Beeps, 1);  // the beep of a good open
    EXPECT_EQ(here.ReadSlot(0).Beeps, 0);
    here.UpdateSlot(1, [](TCardSlot& slot) { slot.Put(TCardKind::Blank); });
    const TBenchReply read = Press(&TBenchFormLogic::BReadClick);
    EXPECT_EQ(Texts(read), std::vector<std::string>{"是新卡"});
    EXPECT_EQ(read.Fields.Edit4, std::to_string(here.ReadSlot(1).Serial));
    EXPECT_FALSE(fs::exists(InfoIni()));
}

// The open button reads info.ini at each press: a folder that is no lock system says so in a plain box,
// a serial fault says nothing but in the status line.
TEST_F(BenchFormLogicTest, TheOpenButtonReadsInfoIniAtEachPress) {
    FFields = FLogic.FormCreate(Now()).Fields;
    const fs::path plain = Root / "plain";
    fs::create_directory(plain);
    WriteInfo(plain, InfoPort);
    const TBenchReply refused = Press(&TBenchFormLogic::BOpenPortClick);
    EXPECT_EQ(refused.Boxes, (std::vector<TFormMessage>{{"系统路径不正确", "", TMessageIcon::None}}));
    EXPECT_EQ(LineOf(refused), "串口打开失败: 端口 2，代码 1（系统路径不正确）");
    EXPECT_TRUE(refused.Failed);
    EXPECT_EQ(Slot().Beeps, 0);

    WriteInfo(EncoderDir(), InfoPort);
    const std::string info = ReadFileBytes(InfoIni());
    Fault({TEncoderFault::Serial, 0});
    const TBenchReply serial = Press(&TBenchFormLogic::BOpenPortClick);
    EXPECT_TRUE(serial.Boxes.empty());
    EXPECT_EQ(LineOf(serial), "串口打开失败: 端口 2，代码 4（串口通信错误）");
    Fault({});
    EXPECT_EQ(Texts(Press(&TBenchFormLogic::BReadClick)), std::vector<std::string>{"串口通信错误"});

    const TBenchReply opened = Press(&TBenchFormLogic::BOpenPortClick);
    EXPECT_TRUE(opened.Boxes.empty());
    EXPECT_FALSE(opened.Failed);
    EXPECT_EQ(Slot().Beeps, 1);
    EXPECT_EQ(Texts(Press(&TBenchFormLogic::BReadClick)), std::vector<std::string>{"是新卡"});
    EXPECT_EQ(ReadFileBytes(InfoIni()), info);
}

TEST_F(BenchFormLogicTest, TheCloseButtonClosesThePort) {
    Open();
    const TBenchReply closed = Press(&TBenchFormLogic::BClossPortClick);
    EXPECT_TRUE(closed.Boxes.empty());
    EXPECT_EQ(LineOf(closed), "串口已关闭");
    for (auto click :
         {&TBenchFormLogic::BReadClick, &TBenchFormLogic::BWriteClick, &TBenchFormLogic::BCancelClick})
        EXPECT_EQ(Texts(Press(click)), std::vector<std::string>{"串口通信错误"});
}

// The example card: written with the codes and the pickers' minutes, then read back into the fields,
// the codes as three-character texts.
TEST_F(BenchFormLogicTest, TheExampleCardIsWrittenAndReadBack) {
    Open();
    FFields.Edit2 = "1", FFields.Edit3 = "2", FFields.Edit1 = "15";
    FFields.DateTimePicker1 = At(2024, 3, 15, 9, 0);
    FFields.DateTimePicker3 = At(2024, 3, 15, 14, 20);
    FFields.DateTimePicker2 = At(2024, 3, 17, 0, 0);
    FFields.DateTimePicker4 = At(2024, 3, 17, 12, 30);
    const TBenchReply written = Press(&TBenchFormLogic::BWriteClick);
    EXPECT_EQ(Texts(written), std::vector<std::string>{"写卡成功"});
    EXPECT_EQ(LineOf(written), "发卡成功,卡号为:20152403151420");
    EXPECT_EQ(Slot().Card, TCardKind::Guest);
    EXPECT_EQ(Slot().Data, ExampleCard);

    // Read into a window that shows something else.
    TBenchFormLogic other;
    const TBenchFields shown = other.FormCreate(Now()).Fields;
    const TBenchReply read = other.BReadClick(shown);
    EXPECT_EQ(Texts(read), (std::vector<std::string>{"读卡成功", ExampleCard}));
    EXPECT_EQ(read.Boxes[1].Icon, TMessageIcon::None);
    EXPECT_EQ(LineOf(read), "读卡成功,卡号为:20152403151420");
    const TBenchFields& f = read.Fields;
    EXPECT_EQ(f.Edit1 + "/" + f.Edit2 + "/" + f.Edit3, "015/001/002");
    EXPECT_EQ(f.Edit4, std::to_string(Slot().Serial));
    EXPECT_EQ(f.DateTimePicker1, At(2024, 3, 15, 14, 20));
    EXPECT_EQ(f.DateTimePicker3, At(2024, 3, 15, 14, 20));
    EXPECT_EQ(f.DateTimePicker2, At(2024, 3, 17, 12, 30));
    EXPECT_EQ(f.DateTimePicker4, At(2024, 3, 17, 12, 30));
}

// A moment is the date of its date picker with the time of day of its time picker, seconds dropped on
// the card; the date pickers show the moment written, the time pickers stay.
TEST_F(BenchFormLogicTest, TheValidityTakesTheTimeOfTheTimePickers) {
    Open();
    FFields.Edit2 = "0", FFields.Edit3 = "999", FFields.Edit1 = "7";
    FFields.DateTimePicker1 = At(2024, 3, 15, 23, 59, 59);
    FFields.DateTimePicker3 = At(2019, 1, 1, 0, 5, 59);
    FFields.DateTimePicker2 = At(2024, 3, 17, 8, 0);
    FFields.DateTimePicker4 = At(2020, 1, 1, 12, 30, 45);
    EXPECT_EQ(Texts(Press(&TBenchFormLogic::BWriteClick)), std::vector<std::string>{"写卡成功"});
    EXPECT_EQ(Slot().Data,
              "000999007"
              "2403150005"
              "2403171230");
    EXPECT_EQ(FFields.DateTimePicker1, At(2024, 3, 15, 0, 5, 59));
    EXPECT_EQ(FFields.DateTimePicker2, At(2024, 3, 17, 12, 30, 45));
    EXPECT_EQ(FFields.DateTimePicker4, At(2020, 1, 1, 12, 30, 45));
}

// A code that is no number from 0 to 999, read building first, stops the write before the library; the
// error box and the status line say why.
TEST_F(BenchFormLogicTest, TheWriteRefusesCodesThatAreNotACardsCode) {
    struct TCase {
        const char* Building;
        const char* Floor;
        const char* Room;
        const char* Error;
    };
    const TCase cases[] = {
        {"1", "1", "1203", "卡未写入：房号 1203 超出 0 到 999 的范围，卡上放不下"},
        {"1", "-5", "1", "卡未写入：楼层 -5 超出 0 到 999 的范围，卡上放不下"},
        {"1000", "1", "1", "卡未写入：楼号 1000 超出 0 到 999 的范围，卡上放不下"},
        {"1", "1", "15a", "'15a' 不是有效的整数"},
        {"", "1", "1", "'' 不是有效的整数"},
        {"x", "y", "z", "'x' 不是有效的整数"},
    };
    Open();
    const TCardSlot before = Slot();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Error);
        FFields.Edit2 = c.Building, FFields.Edit3 = c.Floor, FFields.Edit1 = c.Room;
        const TBenchReply reply = Press(&TBenchFormLogic::BWriteClick);
        EXPECT_EQ(reply.Boxes, std::vector<TFormMessage>{ErrorBox(c.Error)});
        EXPECT_EQ(LineOf(reply), c.Error);
        EXPECT_TRUE(reply.Failed);
        EXPECT_TRUE(Slot() == before);
    }
}

// A card whose end is not after its start, to the minute the card holds, opens no door: refused before
// the library; a minute later it is a card.
TEST_F(BenchFormLogicTest, TheWriteRefusesACardThatWouldOpenNoDoor) {
    struct TCase {
        TDateTimeParts Start, End;
        const char* Error;
    };
    const TCase cases[] = {
        {At(2024, 3, 17, 12, 30), At(2024, 3, 15, 14, 20),
         "卡未写入：结束时间 2024-03-15 14:20 不在开始时间 2024-03-17 12:30 之后，卡打不开任何门"},
        {At(2024, 3, 15, 14, 20, 5), At(2024, 3, 15, 14, 20, 55),
         "卡未写入：结束时间 2024-03-15 14:20 不在开始时间 2024-03-15 14:20 之后，卡打不开任何门"},
    };
    Open();
    const TCardSlot before = Slot();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Error);
        FFields.DateTimePicker1 = FFields.DateTimePicker3 = c.Start;
        FFields.DateTimePicker2 = FFields.DateTimePicker4 = c.End;
        EXPECT_EQ(Press(&TBenchFormLogic::BWriteClick).Boxes, std::vector<TFormMessage>{ErrorBox(c.Error)});
        EXPECT_TRUE(Slot() == before);  // the blank card stays blank, and no beep
    }
    FFields.DateTimePicker2 = FFields.DateTimePicker4 = At(2024, 3, 15, 14, 21);
    EXPECT_EQ(Texts(Press(&TBenchFormLogic::BWriteClick)), std::vector<std::string>{"写卡成功"});
}

// The validity read: a month or day out of range becomes 1, an hour or minute 0, a negative part is too
// large.
TEST_F(BenchFormLogicTest, TheReadDecodesTheValidity) {
    const std::pair<const char*, TDateTimeParts> cases[] = {
        {"2413250000", At(2024, 1, 25, 0, 0)},  {"2403152460", At(2024, 3, 15, 0, 0)},
        {"2400000000", At(2024, 1, 1, 0, 0)},   {"2405321010", At(2024, 5, 1, 10, 10)},
        {"24-1-1-1-1", At(2024, 1, 1, 0, 0)},   {"9912312359", At(2099, 12, 31, 23, 59)},
        {"2402291200", At(2024, 2, 29, 12, 0)},
    };
    Open();
    for (const auto& [start, expected] : cases) {
        SCOPED_TRACE(start);
        Put(TCardKind::Guest, "001002015" + std::string(start) + "2403171230");
        const TBenchReply read = Press(&TBenchFormLogic::BReadClick);
        EXPECT_EQ(read.Boxes.size(), 2u);
        EXPECT_EQ(read.Fields.DateTimePicker1, expected);
        EXPECT_EQ(read.Fields.DateTimePicker3, expected);
        EXPECT_EQ(read.Fields.DateTimePicker2, At(2024, 3, 17, 12, 30));
    }
}

// Validity that does not decode ends the read in the error box, after both boxes: the edits hold the
// card's values, and so do the pickers before the one that failed.
TEST_F(BenchFormLogicTest, AReadEndsInTheErrorBoxWhenTheValidityDoesNotDecode) {
    struct TCase {
        const char* Data;
        bool StartSet;
        const char* Error;
    };
    const TCase cases[] = {
        {"003004016"
         "2404310800"
         "2405021200",
         false, "日期时间参数无效"},
        {"003004016"
         "2402011200"
         "2402300000",
         true, "日期时间参数无效"},
        {"003004016"
         "24ab011200"
         "2405021200",
         false, "'ab' 不是有效的整数"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Data);
        Put(TCardKind::Guest, c.Data);
        const TBenchFields opened = Open();
        const TBenchReply read = Press(&TBenchFormLogic::BReadClick);
        EXPECT_EQ(read.Boxes, (std::vector<TFormMessage>{{"读卡成功", "", TMessageIcon::None},
                                                         {c.Data, "", TMessageIcon::None},
                                                         ErrorBox(c.Error)}));
        EXPECT_EQ(LineOf(read), c.Error);
        const TBenchFields& f = read.Fields;
        EXPECT_EQ(f.Edit1 + "/" + f.Edit2 + "/" + f.Edit3, "016/003/004");
        EXPECT_EQ(f.Edit4, std::to_string(Slot().Serial));
        const TDateTimeParts start = c.StartSet ? At(2024, 2, 1, 12, 0) : opened.DateTimePicker1;
        EXPECT_EQ(f.DateTimePicker1, start);
        EXPECT_EQ(f.DateTimePicker3, start);
        EXPECT_EQ(f.DateTimePicker2, opened.DateTimePicker2);
        EXPECT_EQ(f.DateTimePicker4, opened.DateTimePicker4);
    }
}

// A success that returns no card data: the fields are emptied and the error box ends the read.
TEST_F(BenchFormLogicTest, AReadOfEmptyCardDataEndsInTheErrorBox) {
    Fault({TEncoderFault::Code, 0});
    Put(TCardKind::None);
    Open();
    const TBenchReply read = Press(&TBenchFormLogic::BReadClick);
    EXPECT_EQ(Texts(read), (std::vector<std::string>{"读卡成功", "", "'' 不是有效的整数"}));
    EXPECT_EQ(read.Fields.Edit1, "");
    EXPECT_EQ(read.Fields.Edit4, "0");
}

// A blank card shows its number alone; another failure changes nothing, not even the number.
TEST_F(BenchFormLogicTest, AReadOfABlankCardFillsOnlyTheCardNumber) {
    const TBenchFields opened = Open();
    TBenchReply read = Press(&TBenchFormLogic::BReadClick);
    EXPECT_EQ(Texts(read), std::vector<std::string>{"是新卡"});
    EXPECT_EQ(LineOf(read), "读卡失败 7（是新卡）");
    EXPECT_TRUE(read.Failed);
    EXPECT_EQ(read.Fields.Edit4, std::to_string(Slot().Serial));
    EXPECT_EQ(read.Fields.Edit1, "1");
    EXPECT_EQ(read.Fields.DateTimePicker1, opened.DateTimePicker1);

    Fault({TEncoderFault::Code, 8});
    FFields.Edit4.clear();
    read = Press(&TBenchFormLogic::BReadClick);
    EXPECT_EQ(Texts(read), std::vector<std::string>{"读卡错误"});
    EXPECT_EQ(read.Fields.Edit4, "");
}

// Every code, as the encoder answers all card operations with it: the messages of read, write and erase.
TEST_F(BenchFormLogicTest, EachCodeHasItsMessages) {
    struct TCase {
        int Code;
        std::vector<std::string> Messages;
    };
    const TCase cases[] = {
        {1, {"无卡", "无卡", "无卡"}},
        {2, {"非法卡", "非法卡", "非法卡"}},
        {3, {"密码错误", "密码错误", "密码错误"}},
        {4, {"串口通信错误", "串口通信错误", "串口通信错误"}},
        {5, {"授权码不相等", "授权码不相等", "授权码不相等"}},
        {6, {"读卡错误", "不是新卡", "不是新卡"}},
        {7, {"是新卡", "写卡错误", "注销卡错误"}},
        {8, {"读卡错误", "写卡错误", "注销卡错误"}},
        {9, {"不是客人卡", "写卡错误", "注销卡错误"}},
        {10, {"读卡错误", "写卡错误", "注销卡错误"}},
        {255, {"读卡错误", "写卡错误", "注销卡错误"}},
    };
    Open();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Code);
        Fault({TEncoderFault::Code, c.Code});
        const TCardSlot before = Slot();
        FFields.Edit4.clear();
        std::vector<std::string> shown;
        for (auto click :
             {&TBenchFormLogic::BReadClick, &TBenchFormLogic::BWriteClick, &TBenchFormLogic::BCancelClick}) {
            const TBenchReply reply = Press(click);
            EXPECT_TRUE(reply.Failed);
            for (const std::string& text : Texts(reply)) shown.push_back(text);
        }
        EXPECT_EQ(shown, c.Messages);
        EXPECT_EQ(Slot().Card, before.Card);
        EXPECT_EQ(FFields.Edit4, c.Code == 7 ? std::to_string(before.Serial) : "");
    }
}

// The answers of the cards themselves: read, write, erase.
TEST_F(BenchFormLogicTest, EachCardHasItsMessages) {
    struct TCase {
        TCardKind Card;
        std::vector<std::string> Messages;
    };
    const TCase cases[] = {
        {TCardKind::None, {"无卡", "无卡", "无卡"}},
        {TCardKind::Invalid, {"非法卡", "非法卡", "非法卡"}},
        {TCardKind::Password, {"密码错误", "密码错误", "密码错误"}},
        {TCardKind::Foreign, {"授权码不相等", "授权码不相等", "授权码不相等"}},
        {TCardKind::Staff, {"不是客人卡", "不是新卡", "不是新卡"}},
        {TCardKind::Blank, {"是新卡", "写卡成功", "注销卡成功"}},  // written, then erased
    };
    Open();
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(CardKindName(c.Card)));
        Put(c.Card);
        std::vector<std::string> shown;
        for (auto click :
             {&TBenchFormLogic::BReadClick, &TBenchFormLogic::BWriteClick, &TBenchFormLogic::BCancelClick})
            for (const std::string& text : Texts(Press(click))) shown.push_back(text);
        EXPECT_EQ(shown, c.Messages);
    }
}

// Each press's status line: the words of keybridge's log line for the same call, a failure as one.
TEST_F(BenchFormLogicTest, EachPressSaysHowItEndedInTheStatusLine) {
    struct TCase {
        TCardKind Card;
        TBenchReply (TBenchFormLogic::*Click)(const TBenchFields&);
        std::string Line;
        bool Failed;
    };
    const TCase cases[] = {
        {TCardKind::Blank, &TBenchFormLogic::BOpenPortClick, "串口打开成功: 端口 2", false},
        {TCardKind::Blank, &TBenchFormLogic::BClossPortClick, "串口已关闭", false},
        {TCardKind::None, &TBenchFormLogic::BWriteClick, "发卡失败 1（无卡）", true},
        {TCardKind::Blank, &TBenchFormLogic::BCancelClick, "注销卡成功", false},
        {TCardKind::Staff, &TBenchFormLogic::BCancelClick, "注销卡失败: 6（不是新卡）", true},
        {TCardKind::Guest, &TBenchFormLogic::BReadClick, "读卡成功,卡号为:20152403151420", false},
        {TCardKind::Blank, &TBenchFormLogic::BReadClick, "读卡失败 7（是新卡）", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Line);
        Put(c.Card, c.Card == TCardKind::Guest ? ExampleCard : std::string());
        Open();
        const TBenchReply reply = Press(c.Click);
        ASSERT_GT(reply.Outcome.size(), 9u);
        EXPECT_EQ(reply.Outcome[2], ':');
        EXPECT_EQ(reply.Outcome[8], ' ');
        EXPECT_EQ(LineOf(reply), c.Line);
        EXPECT_EQ(reply.Failed, c.Failed);
    }
}

// [sys] library names the library that every button calls: here the test library, which opens any
// folder and records its calls there; the virtual encoder is not touched.
TEST_F(BenchFormLogicTest, TheLibraryNamedInInfoIniIsTheOneCalled) {
    const fs::path folder = Root / "vendor";
    fs::create_directory(folder);
    WriteInfo("[sys]\r\npath=" + folder.string() + "\r\nport=3\r\nlibrary=" + KEYBRIDGE_TEST_ICDLL + "\r\n");
    FFields = FLogic.FormCreate(Now()).Fields;
    Press(&TBenchFormLogic::BOpenPortClick);
    const TBenchReply read = Press(&TBenchFormLogic::BReadClick);
    EXPECT_EQ(Texts(read), (std::vector<std::string>{"读卡成功", TestIcdll::CardData}));
    EXPECT_EQ(FFields.Edit2 + "/" + FFields.Edit3 + "/" + FFields.Edit1, "003/004/008");
    EXPECT_EQ(FFields.Edit4, std::to_string(TestIcdll::Serial));
    EXPECT_EQ(FFields.DateTimePicker1, At(2024, 1, 1, 12, 0));
    EXPECT_EQ(FFields.DateTimePicker2, At(2024, 1, 3, 10, 0));
    EXPECT_EQ(Texts(Press(&TBenchFormLogic::BWriteClick)), std::vector<std::string>{"写卡成功"});
    EXPECT_EQ(Texts(Press(&TBenchFormLogic::BCancelClick)), std::vector<std::string>{"注销卡成功"});
    Press(&TBenchFormLogic::BClossPortClick);
    EXPECT_EQ(ReadFileBytes(folder / TestIcdll::CallsFile),
              "OpenPort 3 " + folder.string() + "\n_beep\nReadCard 255\nIssueCard " + TestIcdll::CardData +
                  " 0\nCancelCard\nClosePort\n");
    EXPECT_EQ(Slot().Beeps, 0);
}

// A library that cannot be loaded: its error as the window opens and at every button; the caption still
// comes from info.ini, and the encoder is not touched.
TEST_F(BenchFormLogicTest, ALibraryThatCannotBeLoadedIsSaidAtEveryButton) {
    const std::string library = (Root / "vendor" / "libICDLL.so").string();
    const std::string error = "无法加载发卡器库 " + library + ": 文件或文件夹不存在（" + library +
                              ": cannot open shared object file: No such file or directory）";
    WriteInfo("[sys]\r\ncaption=前台发卡机\r\npath=" + EncoderDir().string() +
              "\r\nport=2\r\nlibrary=" + library + "\r\n");
    const TBenchReply created = FLogic.FormCreate(Now());
    EXPECT_EQ(created.Boxes, std::vector<TFormMessage>{ErrorBox(error)});
    EXPECT_EQ(LineOf(created), error);
    EXPECT_EQ(FLogic.Caption(), "前台发卡机");
    FFields = created.Fields;
    for (auto click :
         {&TBenchFormLogic::BOpenPortClick, &TBenchFormLogic::BReadClick, &TBenchFormLogic::BWriteClick,
          &TBenchFormLogic::BCancelClick, &TBenchFormLogic::BClossPortClick}) {
        const TBenchReply reply = Press(click);
        EXPECT_EQ(reply.Boxes, std::vector<TFormMessage>{ErrorBox(error)});
        EXPECT_TRUE(reply.Failed);
    }
    EXPECT_EQ(Slot().Beeps, 0);
    EXPECT_EQ(Slot().Card, TCardKind::Blank);
}

// [sys] host sends the calls to an encoder host (the real program over loopback, its library the virtual
// encoder) with the key of [sys] keyfile; a host that has gone is the serial error.
TEST_F(BenchFormLogicTest, TheEncoderHostNamedInInfoIniIsTheOneCalled) {
    const fs::path hostHome = Root / "host";
    fs::create_directory(hostHome);
    ASSERT_EQ(
        RunProgram({BuildProgram("encoder-host"), "--new-key", (hostHome / "link.key").string()}).ExitCode,
        0);
    fs::copy_file(hostHome / "link.key", WorkDir() / "link.key");
    TServerProcess host(hostHome, {"--home", hostHome.string(), "--key", "link.key", "--port", "0"},
                        "encoder-host");
    const std::string started = "发卡器主机已经启动，端口 ";
    host.StartWhenPrinted(started);
    std::string port = host.Stdout();
    port = port.substr(port.find(started) + started.size());
    port = Trim(port.substr(0, port.find('\n')));
    WriteInfo("[sys]\r\npath=" + EncoderDir().string() + "\r\nport=" + std::to_string(InfoPort) +
              "\r\nhost=127.0.0.1:" + port + "\r\nkeyfile=link.key\r\n");

    Open();
    EXPECT_EQ(Slot().Beeps, 1);
    FFields.Edit2 = "1", FFields.Edit3 = "2", FFields.Edit1 = "15";
    EXPECT_EQ(Texts(Press(&TBenchFormLogic::BWriteClick)), std::vector<std::string>{"写卡成功"});
    EXPECT_EQ(Slot().Data.substr(0, 9), "001002015");
    EXPECT_EQ(Texts(Press(&TBenchFormLogic::BReadClick)),
              (std::vector<std::string>{"读卡成功", Slot().Data}));
    EXPECT_EQ(Texts(Press(&TBenchFormLogic::BCancelClick)), std::vector<std::string>{"注销卡成功"});
    EXPECT_EQ(Slot().Card, TCardKind::Blank);

    host.Kill();
    EXPECT_EQ(Texts(Press(&TBenchFormLogic::BReadClick)), std::vector<std::string>{"串口通信错误"});
}
