// The virtual-device tool as a program of its own: each command for each kind, its refusals, folders it
// cannot use, and the tool and a device changing one folder at the same time.

#include <gtest/gtest.h>

#include <thread>

#include "hand/VirtualHand.h"
#include "tests/virtualdevice/DeviceTestSupport.h"

namespace fs = std::filesystem;

namespace {

class VirtualDeviceToolTest : public ::testing::Test {
protected:
    std::string Folder() const { return (Dir.Path() / "Front Desk").string(); }

    // Runs the tool and expects it to succeed with Out on standard output and nothing on standard error.
    void Expect(const std::vector<std::string>& Args, const std::string& Out = "") {
        const TProgramResult result = RunTool(Args);
        EXPECT_EQ(result.ExitCode, 0) << Args[0] << " " << Args[2] << ": " << result.Err;
        EXPECT_EQ(result.Out, Out) << Args[0] << " " << Args[2];
        EXPECT_EQ(result.Err, "") << Args[0] << " " << Args[2];
    }
    // Runs the tool and expects it to fail with Code, a message on standard error and no output.
    TProgramResult ExpectFailure(int Code, const std::vector<std::string>& Args) {
        TProgramResult result = RunTool(Args);
        std::string call;
        for (const std::string& a : Args) call += " '" + a + "'";
        EXPECT_EQ(result.ExitCode, Code) << call;
        EXPECT_EQ(result.Err.rfind("virtual-device: ", 0), 0u) << call << ": " << result.Err;
        EXPECT_EQ(result.Out, "") << call;
        return result;
    }

    TTempDir Dir;
};

TEST_F(VirtualDeviceToolTest, HandCommands) {
    const std::string dir = Folder();
    Expect({"hand", dir, "init"});
    Expect({"hand", dir, "show"}, "tag=no\nnumber=\nissued=no\nfault=none\n");
    Expect({"hand", dir, "put", "H-0815"});
    Expect({"hand", dir, "show"}, "tag=yes\nnumber=H-0815\nissued=no\nfault=none\n");
    Expect({"hand", dir, "init"});  // again: the state stays
    Expect({"hand", dir, "fault", "fail"});
    Expect({"hand", dir, "show"}, "tag=yes\nnumber=H-0815\nissued=no\nfault=fail\n");
    Expect({"hand", dir, "fault", "error"});
    Expect({"hand", dir, "take"});
    Expect({"hand", dir, "show"}, "tag=no\nnumber=\nissued=no\nfault=error\n");  // the fault stays
    Expect({"hand", dir, "fault", "none"});
    Expect({"hand", dir, "put", "A|B\\C"});
    Expect({"hand", dir, "show"}, "tag=yes\nnumber=A\\|B\\\\C\nissued=no\nfault=none\n");

    // What the device did is what show shows.
    std::string number;
    EXPECT_TRUE(TVirtualHand(dir).IssueHand(number));
    EXPECT_EQ(number, "A|B\\C");
    Expect({"hand", dir, "show"}, "tag=yes\nnumber=A\\|B\\\\C\nissued=yes\nfault=none\n");
    Expect({"hand", dir, "put", "H-2"});
    Expect({"hand", dir, "show"}, "tag=yes\nnumber=H-2\nissued=no\nfault=none\n");
}

TEST_F(VirtualDeviceToolTest, MemberCommands) {
    const std::string dir = Folder();
    const std::string empty =
        "card=no\ncard-no=\npassword=\nexpire-date=\nguest=\nscore=\ntext1=\ntext2=\ntext3=\nchannel=\n"
        "printed-card-no=\nprinted-text=\nfault=none\n";
    Expect({"member", dir, "init"});
    Expect({"member", dir, "show"}, empty);
    Expect({"member", dir, "put", "--card-no", "M20240001", "--password", "8642", "--expire-date",
            "2025-12-31", "--guest", "张 三丰\r\n", "--score", "1200"});
    Expect({"member", dir, "show"},
           "card=yes\ncard-no=M20240001\npassword=8642\nexpire-date=2025-12-31\nguest=张 "
           "三丰\\r\\n\nscore=1200\n"
           "text1=\ntext2=\ntext3=\nchannel=\nprinted-card-no=\nprinted-text=\nfault=none\n");
    Expect({"member", dir, "put", "--guest", "李雷"});  // the rest is empty
    Expect(
        {"member", dir, "show"},
        "card=yes\ncard-no=\npassword=\nexpire-date=\nguest=李雷\nscore=\ntext1=\ntext2=\ntext3=\nchannel=\n"
        "printed-card-no=\nprinted-text=\nfault=none\n");
    Expect({"member", dir, "fault", "fail"});
    Expect({"member", dir, "take"});
    Expect({"member", dir, "show"}, empty.substr(0, empty.size() - 5) + "fail\n");
}

TEST_F(VirtualDeviceToolTest, PoliceCommands) {
    const std::string dir = Folder();
    const std::string none =
        "guest=no\nRoomNo=\nEnterTime=\nIdCardTypeID=\nIdCardNo=\nName=\nNationality=\nGenderID="
        "\nSalutationID=\n"
        "CountryCode=\nProvinceCode=\nAddress=\nBirthday=\nfault=none\n";
    Expect({"police", dir, "init"});
    Expect({"police", dir, "show"}, none);
    Expect({"police", dir, "put", "RoomNo=0815", "EnterTime=2024-03-15 14:30:00", "IdCardTypeID=11",
            "IdCardNo=110101199001011234", "Name=李雷", "Nationality=中国", "GenderID=1", "SalutationID=7",
            "CountryCode=CHN", "ProvinceCode=11", "Address=北京市=东城区", "Birthday=1990-01-01"});
    Expect({"police", dir, "show"},
           "guest=yes\nRoomNo=0815\nEnterTime=2024-03-15 "
           "14:30:00\nIdCardTypeID=11\nIdCardNo=110101199001011234\n"
           "Name=李雷\nNationality=中国\nGenderID=1\nSalutationID=7\nCountryCode=CHN\nProvinceCode=11\n"
           "Address=北京市=东城区\nBirthday=1990-01-01\nfault=none\n");
    Expect({"police", dir, "put", "Name=韩梅梅", "GenderID=2"});  // a new record: the rest is empty
    Expect({"police", dir, "show"},
           "guest=yes\nRoomNo=\nEnterTime=\nIdCardTypeID=\nIdCardNo=\nName=韩梅梅\nNationality=\nGenderID=2\n"
           "SalutationID=\nCountryCode=\nProvinceCode=\nAddress=\nBirthday=\nfault=none\n");
    Expect({"police", dir, "fault", "error"});
    Expect({"police", dir, "fault", "none"});
    Expect({"police", dir, "take"});
    Expect({"police", dir, "show"}, none);
}

TEST_F(VirtualDeviceToolTest, HelpDescribesTheCommandsAndTheJournal) {
    for (const std::string option : {"--help", "-h"}) {
        const TProgramResult result = RunTool({option});
        EXPECT_EQ(result.ExitCode, 0) << option;
        EXPECT_EQ(result.Err, "") << option;
        for (const std::string part :
             {"hand-tag DIR put NUMBER", "member-card DIR put [--card-no N]", "police DIR put [FIELD=VALUE]",
              "KIND（police、member-card 或 hand-tag；仍可写以前的 member 或 hand）", "--expire-date",
              "即 Option.ini 中 [PoliceOption]、[MemberOption] 或 [HandOption] 的 Folder。", "公安设备读取",
              "会员卡设备在", "手牌设备发出", "fault FAULT", "journal.txt",
              "time|operation|arguments|result|values", "退出码"}) {
            EXPECT_NE(result.Out.find(part), std::string::npos) << option << ": " << part;
        }
    }
}

TEST_F(VirtualDeviceToolTest, BadArgumentsAreRefusedWithExit2AndChangeNothing) {
    const std::string dir = Folder();
    Expect({"hand", dir, "init"});
    Expect({"member", dir, "init"});
    Expect({"police", dir, "init"});
    const std::string hand = ReadFileBytes(fs::path(dir) / "hand.state");
    const std::string member = ReadFileBytes(fs::path(dir) / "member.state");
    const std::string police = ReadFileBytes(fs::path(dir) / "police.state");

    const std::vector<std::vector<std::string>> cases = {
        {},
        {"hand"},
        {"hand", dir},
        {"door", dir, "show"},
        {"hand", dir, "frobnicate"},
        {"hand", dir, "--help"},
        {"hand", dir, "init", "extra"},
        {"hand", dir, "show", "extra"},
        {"hand", dir, "take", "extra"},
        {"hand", dir, "fault"},
        {"hand", dir, "fault", "sometimes"},
        {"hand", dir, "fault", "fail", "error"},
        {"hand", dir, "put"},
        {"hand", dir, "put", ""},
        {"hand", dir, "put", "H-1", "H-2"},
        {"member", dir, "put", "M1"},
        {"member", dir, "put", "--card-no"},
        {"member", dir, "put", "--card-no", "M1", "--card-no", "M2"},
        {"member", dir, "put", "--points", "5"},
        {"police", dir, "put", "Name"},
        {"police", dir, "put", "Surname=Li"},
        {"police", dir, "put", "name=Li"},
        {"police", dir, "put", "Name=Li", "Name=Han"},
        {"police", dir, "put", "=x"},
    };
    for (const auto& args : cases) {
        const TProgramResult result = ExpectFailure(2, args);
        EXPECT_TRUE(result.Err.ends_with("\n用法见 virtual-device --help。\n")) << result.Err;
    }
    EXPECT_EQ(ReadFileBytes(fs::path(dir) / "hand.state"), hand);
    EXPECT_EQ(ReadFileBytes(fs::path(dir) / "member.state"), member);
    EXPECT_EQ(ReadFileBytes(fs::path(dir) / "police.state"), police);
}

TEST_F(VirtualDeviceToolTest, AFolderThatCannotBeUsedIsExit1WithItsName) {
    const fs::path missing = Dir.Path() / "missing";
    const fs::path handOnly = Dir.Path() / "hand only";
    const fs::path broken = Dir.Path() / "broken";
    const fs::path file = Dir.Path() / "a file";
    Expect({"hand", handOnly.string(), "init"});
    Expect({"hand", broken.string(), "init"});
    WriteFileBytes(broken / "hand.state", "tag=yes\nnumber=H\\x\n");
    WriteFileBytes(file, "");

    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"hand", missing.string(), "show"}, "文件夹不存在"},
        {{"hand", missing.string(), "put", "H-1"}, "文件夹不存在"},
        {{"member", missing.string(), "take"}, "文件夹不存在"},
        {{"member", handOnly.string(), "show"}, "；用 virtual-device member DIR init 建一个"},
        {{"police", handOnly.string(), "fault", "fail"}, "；用 virtual-device police DIR init 建一个"},
        {{"hand", broken.string(), "show"}, "number 中的“\\”后面不是有效的转义"},
        {{"hand", broken.string(), "take"}, "number 中的“\\”后面不是有效的转义"},
        {{"hand", file.string(), "init"}, file.string()},
        {{"hand", file.string(), "show"}, file.string()},
    };
    for (const auto& [args, part] : cases) {
        const TProgramResult result = ExpectFailure(1, args);
        EXPECT_NE(result.Err.find(part), std::string::npos) << result.Err;
        EXPECT_NE(result.Err.find(args[1]), std::string::npos) << result.Err;
    }
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_FALSE(fs::exists(handOnly / "member.state"));
    EXPECT_FALSE(fs::exists(handOnly / "police.state.lock"));
}

// Each kind answers to the name `keybridge --kind` gives it and to its device's former name alike; the
// refusals name the kinds as `keybridge --kind` does.
TEST_F(VirtualDeviceToolTest, KindsGoByTheirServerNamesAndTheFormerOnes) {
    const std::string dir = Folder();
    const struct {
        std::string Name, Former, State;
    } kinds[] = {
        {"hand-tag", "hand", "hand.state"},
        {"member-card", "member", "member.state"},
        {"police", "police", "police.state"},
    };
    for (const auto& k : kinds) {
        Expect({k.Name, dir, "init"});
        const std::string fresh = ReadFileBytes(fs::path(dir) / k.State);
        Expect({k.Former, dir, "fault", "fail"});
        const TProgramResult byName = RunTool({k.Name, dir, "show"});
        EXPECT_EQ(byName.ExitCode, 0) << k.Name << ": " << byName.Err;
        EXPECT_NE(byName.Out.find("fault=fail\n"), std::string::npos) << k.Name << ": " << byName.Out;
        EXPECT_EQ(RunTool({k.Former, dir, "show"}).Out, byName.Out) << k.Former;
        Expect({k.Name, dir, "fault", "none"});
        EXPECT_EQ(ReadFileBytes(fs::path(dir) / k.State), fresh) << k.Name;
    }

    const std::vector<std::pair<std::vector<std::string>, std::string>> refusals = {
        {{}, "virtual-device: 缺少设备类型（police、member-card 或 hand-tag）\n"},
        {{"door-lock", dir, "show"},
         "virtual-device: 未知的设备类型“door-lock”，可用的有 police、member-card 或 hand-tag\n"},
        {{"hand-tags", dir, "show"},
         "virtual-device: 未知的设备类型“hand-tags”，可用的有 police、member-card 或 hand-tag\n"},
        {{"hand-tag", dir, "init", "x"}, "virtual-device: 用法: virtual-device hand-tag DIR init\n"},
        {{"hand", dir, "init", "x"}, "virtual-device: 用法: virtual-device hand DIR init\n"},
    };
    for (const auto& [args, message] : refusals) {
        const TProgramResult result = ExpectFailure(2, args);
        EXPECT_EQ(result.Err, message + "用法见 virtual-device --help。\n");
    }
}

// The tool puts tag after tag on the device (one process each) while the device issues the tag on it
// over and over in this process. Neither may lose the other's change: the device never sees an older tag
// after a newer one, its issue never brings back a tag the tool replaced, and every call is journaled.
TEST_F(VirtualDeviceToolTest, ToolAndDeviceChangingOneFolderAtOnceLoseNothing) {
    const std::string dir = Folder();
    Expect({"hand", dir, "init"});
    Expect({"hand", dir, "put", "0"});
    constexpr int Tags = 60;
    TProgram loop({"/bin/sh", "-c",
                   "i=1; while [ $i -le " + std::to_string(Tags) +
                       " ]; do \"$0\" hand \"$1\" put $i || exit 1; i=$((i+1)); done",
                   ToolPath(), dir});

    TVirtualHand device(dir);
    std::vector<int> seen;
    for (bool ended = false; !ended;) {
        ended = loop.Ended();  // before the call, so the last call comes after the loop's last tag
        std::string number;
        ASSERT_TRUE(device.IssueHand(number));
        seen.push_back(std::stoi(number));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // leave the tool a share of the machine
    }
    const TProgramResult result = loop.Wait();
    ASSERT_EQ(result.ExitCode, 0) << result.Err;
    ASSERT_EQ(seen.back(), Tags);

    for (std::size_t i = 1; i < seen.size(); ++i) ASSERT_LE(seen[i - 1], seen[i]) << "call " << i;
    EXPECT_EQ(THandFolder(dir).Read(), (THandState{true, std::to_string(Tags), true, TDeviceFault::None}));
    const std::vector<std::string> journal = JournalEntries(dir);
    ASSERT_EQ(journal.size(), seen.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(journal[i], "IssueHand|true|" + std::to_string(seen[i]));
    }
}

}  // namespace
