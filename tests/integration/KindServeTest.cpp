// The hand-tag, member-card and police kinds end to end: the real `keybridge --kind KIND --headless` over
// loopback, with the kind's virtual device in a folder of the test's home, driven by the real
// virtual-device tool. Each request is checked by its answer bytes, its log entries and the journal line
// the device wrote for it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/StateFiles.h"
#include "tests/integration/ServeTestSupport.h"
#include "tests/virtualdevice/DeviceTestSupport.h"
#include "wire/MessageFramer.h"

namespace {

using namespace std::chrono_literals;

// One request as the PMS sends it, and what it must leave behind.
struct TStep {
    std::string What;
    // virtual-device commands run before it, say {"fault", "fail"}.
    std::vector<std::vector<std::string>> Device;
    std::string Request;
    std::optional<std::string> Answer;  // nothing: the connection closes without one
    std::vector<std::string> Log;
    std::vector<std::string> Journal;  // the lines it adds, without their time
};

// A kind as the program and the tool name it, and its requests.
struct TKindCase {
    std::string Name;                // what --kind takes
    std::string Tool;                // what virtual-device takes
    std::string Section;             // the Option.ini section whose Folder names the device's folder
    std::string PortKey;             // its [SysOption] port
    std::string StartLine;           // the listener's line on standard output
    std::string DeviceName;          // the device's status line starts with it
    std::vector<std::string> Put;    // what lies on the device when the program starts
    std::vector<TStep> Steps{};      // in this order on one device
    std::vector<TStep> EmptySlot{};  // without a Folder
    TStep Error{};                   // under the fault "error"
    // A request while another process holds the folder's lock: its answer, and its result line.
    TStep Locked{};
    std::string Device{};  // what the log calls the device in its time-limit lines
};

// --- hand tag ---

std::string HandAnswer(const std::string& Code, const std::string& Message, const std::string& HandNo) {
    return "<DoorResponse><RequestID></RequestID><ResultCode>" + Code + "</ResultCode><ResultMessage>" +
           Message + "</ResultMessage><HandNo>" + HandNo + "</HandNo></DoorResponse>";
}

std::string HandRequest(const std::string& Type) {
    return "<HandRequest type=\"" + Type + "\"><RequestID>77</RequestID></HandRequest>";
}

// A request that gets Answer, logged with the result line Result.
TStep HandStep(std::string What, std::vector<std::vector<std::string>> Device, const std::string& Type,
               const std::string& Answer, const std::string& Result, std::vector<std::string> Journal) {
    const std::string request = HandRequest(Type);
    return {std::move(What),
            std::move(Device),
            request,
            Answer,
            {"收到消息: \r\n" + request, "执行操作->", Result, "返回数据:" + Answer, "完成一次操作"},
            std::move(Journal)};
}

TKindCase HandCase() {
    TKindCase c{"hand-tag", "hand",    "HandOption", "HandPortNo", "手牌接口监听服务器已经启动...",
                "手牌设备", {"H-0815"}};
    c.Steps = {
        HandStep("issue", {}, "IssueHand", HandAnswer("200", "写手牌卡成功", "H-0815"), "写手牌卡成功",
                 {"IssueHand|true|H-0815"}),
        HandStep("read the issued tag", {}, "ReadHand", HandAnswer("200", "读手牌卡成功", "H-0815"),
                 "读手牌成功，卡号为：H-0815", {"ReadHand|true|H-0815"}),
        HandStep("erase", {}, "EraseHand", HandAnswer("200", "注销手牌成功 ", "H-0815"), "注销手牌成功",
                 {"EraseHand|true|H-0815"}),
        // The device returns the number with its failure; the answer leaves it out.
        HandStep("read the erased tag", {}, "ReadHand", HandAnswer("500", "读手牌卡失败", ""), "读手牌失败",
                 {"ReadHand|false|H-0815"}),
        HandStep("issue on a failing device", {{"fault", "fail"}}, "IssueHand",
                 HandAnswer("500", "发手牌卡失败", "H-0815"), "发手牌失败", {"IssueHand|false|H-0815"}),
        HandStep("erase on a failing device", {}, "EraseHand", HandAnswer("500", "注销手牌失败 ", "H-0815"),
                 "注销手牌失败", {"EraseHand|false|H-0815"}),
        HandStep("issue without a tag", {{"fault", "none"}, {"take"}}, "IssueHand",
                 HandAnswer("500", "发手牌卡失败", ""), "发手牌失败", {"IssueHand|false|"}),
        {"a type in lower case",
         {},
         "<HandRequest type=\"readhand\"/>",
         std::nullopt,
         {"收到消息: \r\n<HandRequest type=\"readhand\"/>", "执行操作->",
          "返回数据:" + HandAnswer("", "", ""), "完成一次操作"},
         {}},
    };
    for (const auto& [type, message, result] : {std::tuple{"IssueHand", "发手牌卡失败", "发手牌失败"},
                                                {"ReadHand", "读手牌卡失败", "读手牌失败"},
                                                {"EraseHand", "注销手牌失败 ", "注销手牌失败"}}) {
        c.EmptySlot.push_back(HandStep(type, {}, type, HandAnswer("500", message, ""), result, {}));
    }
    const std::string request = HandRequest("IssueHand");
    c.Locked = {"read",         {}, HandRequest("ReadHand"), HandAnswer("500", "读手牌卡失败", ""),
                {"读手牌失败"}, {}};
    c.Device = "手牌机";
    c.Error = {"issue",
               {},
               request,
               std::nullopt,
               {"收到消息: \r\n" + request, "执行操作->"},
               {"IssueHand|error|手牌机没有响应：串口故障"}};
    return c;
}

// --- member card ---

struct TCard {
    std::string CardNo{}, ExpireDate{}, GuestName{}, Score{}, Password{};
};

std::string MemberAnswer(const std::string& Code, const std::string& Message, const TCard& Card = {}) {
    return "<DoorResponse><RequestID></RequestID><ResultCode>" + Code + "</ResultCode><ResultMessage>" +
           Message + "</ResultMessage><CardNo>" + Card.CardNo + "</CardNo><ExpireDate>" + Card.ExpireDate +
           "</ExpireDate><GuestName>" + Card.GuestName + "</GuestName><Score>" + Card.Score +
           "</Score><Password>" + Card.Password + "</Password></DoorResponse>";
}

std::string MemberRequest(const std::string& Type, const std::vector<std::string>& Children) {
    std::string xml = "<MemberRequest type=\"" + Type + "\">";
    for (std::size_t i = 0; i < Children.size(); ++i) {
        const std::string name = "F" + std::to_string(i);
        xml += "<" + name + ">" + Children[i] + "</" + name + ">";
    }
    return xml + "</MemberRequest>";
}

// A request that gets Answer and logs Result.
TStep MemberStep(std::string What, std::vector<std::vector<std::string>> Device, const std::string& Type,
                 const std::vector<std::string>& Children, const std::string& Answer,
                 const std::string& Result, std::vector<std::string> Journal) {
    const std::string request = MemberRequest(Type, Children);
    return {std::move(What),   std::move(Device), request, Answer, {"收到消息: \r\n" + request, Result},
            std::move(Journal)};
}

TKindCase MemberCase() {
    TKindCase c{"member-card",
                "member",
                "MemberOption",
                "MemberPortNo",
                "会员卡接口监听服务器已经启动...",
                "会员卡设备",
                {"--card-no", "M0001", "--password", "8642", "--expire-date", "2025-12-31", "--guest",
                 "张三丰", "--score", "1200"}};
    const std::vector<std::string> write = {"REQ", "M77", "一", "two", "three", "11"};
    const std::vector<std::string> plainWrite = {"REQ", "M77", "一", "two", "three"};
    const std::vector<std::string> read = {"REQ", "1"};
    // The print text's line end as character references, which the document keeps as CR LF.
    const std::vector<std::string> print = {"REQ", "M77", "line 1&#13;&#10;line 2"};
    c.Steps = {
        MemberStep("read", {}, "ReadMemberCard", read,
                   MemberAnswer("200", "读卡成功", {"M0001", "2025-12-31", "张三丰", "1200", "8642"}),
                   "读卡成功，卡号为：M0001",
                   {"ReadMemberCard|true|-1|true|M0001|***|2025-12-31|张三丰|1200"}),
        MemberStep("write on channel 11", {}, "WriteMemberCard", write,
                   MemberAnswer("200", "写卡成功", {"M77"}), "写卡成功,卡号为:M77",
                   {"WriteMemberCard|M77|一|two|three|11|true"}),
        MemberStep("read the written card", {}, "ReadMemberCard", {"REQ", "0", "11"},
                   MemberAnswer("200", "读卡成功", {"M77", "2025-12-31", "张三丰", "1200", "8642"}),
                   "读卡成功，卡号为：M77", {"ReadMemberCard|false|11|true|M77|***|2025-12-31|张三丰|1200"}),
        MemberStep("print", {}, "PrintMemberCard", print, MemberAnswer("200", "打印卡成功"), "打印卡成功",
                   {"PrintMemberCard|M77|line 1\\r\\nline 2|true"}),
        MemberStep("write on a failing device", {{"fault", "fail"}}, "WriteMemberCard", plainWrite,
                   MemberAnswer("500", "写卡失败", {"M77"}), "写卡失败,卡号为:M77",
                   {"WriteMemberCard|M77|一|two|three|-1|false"}),
        MemberStep("read on a failing device", {}, "ReadMemberCard", read, MemberAnswer("500", "读卡失败"),
                   "读卡失败", {"ReadMemberCard|true|-1|false|||||"}),
        MemberStep("print on a failing device", {}, "PrintMemberCard", print,
                   MemberAnswer("500", "打印卡失败"), "打印卡失败",
                   {"PrintMemberCard|M77|line 1\\r\\nline 2|false"}),
        MemberStep("read without a card", {{"fault", "none"}, {"take"}}, "ReadMemberCard", read,
                   MemberAnswer("500", "读卡失败"), "读卡失败", {"ReadMemberCard|true|-1|false|||||"}),
        {"a read flag that is no integer",
         {},
         MemberRequest("ReadMemberCard", {"REQ", "x"}),
         std::nullopt,
         {"收到消息: \r\n" + MemberRequest("ReadMemberCard", {"REQ", "x"})},
         {}},
    };
    c.EmptySlot = {
        MemberStep("write", {}, "WriteMemberCard", plainWrite, MemberAnswer("500", "写卡失败", {"M77"}),
                   "写卡失败,卡号为:M77", {}),
        MemberStep("read", {}, "ReadMemberCard", read, MemberAnswer("500", "读卡失败"), "读卡失败", {}),
        MemberStep("print", {}, "PrintMemberCard", print, MemberAnswer("500", "打印卡失败"), "打印卡失败",
                   {}),
    };
    const std::string request = MemberRequest("WriteMemberCard", plainWrite);
    c.Locked = {"read",       {}, MemberRequest("ReadMemberCard", read), MemberAnswer("500", "读卡失败"),
                {"读卡失败"}, {}};
    c.Device = "会员卡机";
    c.Error = {"write",
               {},
               request,
               std::nullopt,
               {"收到消息: \r\n" + request},
               {"WriteMemberCard|M77|一|two|three|-1|error|会员卡机没有响应：串口故障"}};
    return c;
}

// --- police ---

const std::vector<std::string> GuestFields = {"RoomNo=0815",
                                              "EnterTime=2024-03-15 14:30:00",
                                              "IdCardTypeID=99",
                                              "IdCardNo=110101199001011234",
                                              "Name=李雷",
                                              "Nationality=中国",
                                              "GenderID=1",
                                              "SalutationID=7",
                                              "CountryCode=CHN",
                                              "ProvinceCode=11",
                                              "Address=北京市东城区",
                                              "Birthday=1990-01-01"};
// The journal's values for that record with GenderID.
std::string GuestJournal(const std::string& GenderID) {
    return "0815|2024-03-15 14:30:00|99|110101199001011234|李雷|中国|" + GenderID +
           "|7|CHN|11|北京市东城区|1990-01-01";
}
const std::string NoGuest = "<PoliceResponse></PoliceResponse>";
// IdCardTypeID is always 11 and SalutationID GenderID + 1, whatever the record holds.
const std::string GuestAnswer =
    "<PoliceResponse><Guest><RoomNo>0815</RoomNo><EnterTime>2024-03-15 14:30:00</EnterTime>"
    "<IdCardTypeID>11</IdCardTypeID><IdCardNo>110101199001011234</IdCardNo><Name>李雷</Name>"
    "<Nationality>中国</Nationality><GenderID>1</GenderID><SalutationID>2</SalutationID>"
    "<CountryCode>CHN</CountryCode><ProvinceCode>11</ProvinceCode><Address>北京市东城区</Address>"
    "<Birthday>1990-01-01</Birthday></Guest></PoliceResponse>";

// Any request gets Answer, which the log shows too.
TStep PoliceStep(std::string What, std::vector<std::vector<std::string>> Device, const std::string& Request,
                 const std::string& Answer, std::vector<std::string> Journal) {
    return {std::move(What),
            std::move(Device),
            Request,
            Answer,
            {"收到消息: \r\n" + Request, "返回结果: \r\n" + Answer},
            std::move(Journal)};
}

TKindCase PoliceCase() {
    TKindCase c{"police",       "police",   "PoliceOption", "PolicePortNo", "公安接口监听服务器已经启动...",
                "身份证阅读器", GuestFields};
    std::vector<std::string> putMale = {"put"};
    putMale.insert(putMale.end(), GuestFields.begin(), GuestFields.end());
    std::vector<std::string> putNoGender = putMale;
    putNoGender[7] = "GenderID=M";
    const std::string none = "ReadGuest|false||||||||||||";  // twelve empty fields
    c.Steps = {
        PoliceStep("a text", {}, "hello", GuestAnswer, {"ReadGuest|true|" + GuestJournal("1")}),
        PoliceStep("a document", {}, "<PoliceRequest type=\"Query\"><RoomNo>1</RoomNo></PoliceRequest>",
                   GuestAnswer, {"ReadGuest|true|" + GuestJournal("1")}),
        PoliceStep("no record on a failing device", {{"fault", "fail"}}, "hello", NoGuest, {none}),
        PoliceStep("no record", {{"fault", "none"}, {"take"}}, "hello", NoGuest, {none}),
        {"a gender that is no integer",
         {putNoGender},
         "hello",
         std::nullopt,
         {"收到消息: \r\nhello"},
         {"ReadGuest|true|" + GuestJournal("M")}},
        PoliceStep("a record again", {putMale}, "hello", GuestAnswer,
                   {"ReadGuest|true|" + GuestJournal("1")}),
    };
    c.EmptySlot = {PoliceStep("any request", {}, "hello", NoGuest, {})};
    c.Locked = {"any request", {}, "hello", NoGuest, {"返回结果: \r\n" + NoGuest}, {}};
    c.Device = "身份证阅读器";
    c.Error = {"any request",
               {},
               "hello",
               std::nullopt,
               {"收到消息: \r\nhello"},
               {"ReadGuest|error|身份证阅读器没有响应：串口故障"}};
    return c;
}

// gtest names a failing case by its kind.
void PrintTo(const TKindCase& Kind, std::ostream* Out) {
    *Out << Kind.Name;
}

class KindServeTest : public ::testing::TestWithParam<TKindCase> {
protected:
    const TKindCase& Kind() const { return GetParam(); }
    std::filesystem::path Device() const { return FHome.Path() / "device"; }
    // The device's status line on standard output.
    std::string DeviceStatus(bool WithDevice) const {
        return Kind().DeviceName + (WithDevice ? ": 文件夹 " + Device().string() + "，可用"
                                               : ": 没有设置（[" + Kind().Section + "] Folder）");
    }

    // keybridge --kind serving a home whose Option.ini sets the kind's port and, when WithDevice, names
    // the folder "device" (relative: in the home) as the device's, with Put on it; no record store, which
    // these kinds do not open. Returns once start-up has printed its status.
    void Start(bool WithDevice, const std::string& MoreIni = "") {
        FPort = FreePort();
        std::string ini = "[SysOption]\r\n" + Kind().PortKey + "=" + std::to_string(FPort) + "\r\n" + MoreIni;
        if (WithDevice) {
            Tool({"init"});
            std::vector<std::string> put = {"put"};
            put.insert(put.end(), Kind().Put.begin(), Kind().Put.end());
            Tool(put);
            ini += "[" + Kind().Section + "]\r\nFolder=device\r\n";
        }
        WriteFileBytes(FHome.Path() / "Option.ini", ini);
        FServer.Start(FPort);
        const std::string status = DeviceStatus(WithDevice) + "\n";
        const auto deadline = std::chrono::steady_clock::now() + TWireClient::Patience;
        while (FServer.Stdout().find(status) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        const std::string out = FServer.Stdout();
        EXPECT_NE(out.find(status), std::string::npos) << out;
        EXPECT_NE(out.find(Kind().StartLine + "\n"), std::string::npos) << out;
        // The run's start line is the log's first entry; the steps compare what follows it.
        WaitFor([&] { return !LogEntries(FHome.Path()).empty(); });
        const std::vector<std::string> log = LogEntries(FHome.Path());
        EXPECT_EQ(log.empty() ? "" : log.front(),
                  std::string("keybridge ") + KEYBRIDGE_VERSION + " 已经启动: 主目录 " +
                      FHome.Path().string() + "，接口类型 " + Kind().Name + "，监听端口 " +
                      std::to_string(FPort) + "，" + DeviceStatus(WithDevice));
        FLogged = 1;
    }

    // Runs virtual-device KIND <device folder> Args; throws when the tool fails.
    void Tool(const std::vector<std::string>& Args) const {
        std::vector<std::string> argv = {Kind().Tool, Device().string()};
        argv.insert(argv.end(), Args.begin(), Args.end());
        const TProgramResult result = RunTool(argv);
        if (result.ExitCode != 0) throw std::runtime_error("virtual-device failed: " + result.Err);
    }

    // Runs the step's tool commands, sends its request on a connection of its own and reads until the
    // program closes it, which it does once the request is done; then compares all the request left.
    void Run(const TStep& Step) {
        SCOPED_TRACE(Kind().Name + ": " + Step.What);
        for (const auto& command : Step.Device) Tool(command);
        TWireClient client(FPort);
        client.Send(FrameMessage(Step.Request));
        EXPECT_EQ(client.Receive(), Step.Answer);
        if (Step.Answer) {
            EXPECT_EQ(client.Receive(), std::nullopt) << "one request per connection";
        }

        // A handler that gave up (rather than answering nothing) leaves the reason as the last entry, which
        // like the others may follow the close.
        const bool givesUp = !Step.Answer && (Step.Log.empty() || Step.Log.back() != "完成一次操作");
        std::vector<std::string> log;
        WaitFor([&] {
            return (log = LogEntries(FHome.Path(), FLogged)).size() >= Step.Log.size() + (givesUp ? 1 : 0);
        });
        FLogged += log.size();
        if (givesUp && log.size() == Step.Log.size() + 1) {
            EXPECT_TRUE(log.back().starts_with("请求处理出错，127.0.0.1 的连接已关闭，没有应答: "))
                << log.back();
            log.pop_back();
        }
        EXPECT_EQ(log, Step.Log);
        std::vector<std::string> journal = JournalEntries(Device());
        journal.erase(journal.begin(), journal.begin() + std::min(FJournaled, journal.size()));
        FJournaled += journal.size();
        EXPECT_EQ(journal, Step.Journal);
    }

    TTempDir FHome;
    TServerProcess FServer{FHome.Path(), {"--kind", GetParam().Name}};
    int FPort = 0;
    std::size_t FLogged = 0, FJournaled = 0;
};

TEST_P(KindServeTest, EveryRequestAnswersLogsAndJournalsItsResult) {
    Start(true);
    for (const TStep& step : Kind().Steps) Run(step);
}

TEST_P(KindServeTest, WithoutAFolderTheSlotStaysEmptyAndEveryRequestFails) {
    Start(false);
    // Start-up's one log entry after the start line; written right after the status line, so it may come a
    // moment later.
    const std::string warning = "警告: " + DeviceStatus(false);
    const auto deadline = std::chrono::steady_clock::now() + TWireClient::Patience;
    while (LogEntries(FHome.Path(), FLogged).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(LogEntries(FHome.Path(), FLogged), std::vector<std::string>{warning});
    FLogged += 1;
    for (const TStep& step : Kind().EmptySlot) Run(step);
}

TEST_P(KindServeTest, DeviceErrorClosesTheConnectionWithoutAnswer) {
    Start(true);
    Tool({"fault", "error"});
    Run(Kind().Error);
    // The program serves on once the device works again.
    Tool({"fault", "none"});
    Run(Kind().Steps.front());
}

// Another process holds the device folder's lock and is stopped (a virtual-device tool stopped midway):
// every request fails within DeviceTimeoutSeconds and a second, with the kind's answer for a failed device,
// while the listener serves a second connection meanwhile; the late call changes nothing, and once the
// process has gone the device serves again.
TEST_P(KindServeTest, AFolderLockedByAStoppedProcessFailsRequestsWithinTheLimit) {
    constexpr auto Limit = 1s;
    Start(true, "[DoorlockOption]\r\nDeviceTimeoutSeconds=1\r\n");
    const std::size_t journaled = JournalEntries(Device()).size();
    const std::filesystem::path taken = FHome.Path() / "lock-taken";
    auto holder = std::make_unique<TForkedWork>([&] {
        const TFileLock lock(Device() / (Kind().Tool + ".state"));
        WriteFileBytes(taken, "");
        raise(SIGSTOP);
        return 0;
    });
    WaitFor([&] { return std::filesystem::exists(taken); });
    ASSERT_TRUE(std::filesystem::exists(taken));
    FLogged = LogEntries(FHome.Path()).size();

    // Two connections at once: each is answered on its own, neither waits for the other's limit.
    struct TAsk {
        std::optional<std::string> Answer;
        std::chrono::steady_clock::duration Took{};
    };
    TAsk asks[2];
    std::vector<std::thread> clients;
    for (TAsk& ask : asks) {
        clients.emplace_back([&] {
            const auto sent = std::chrono::steady_clock::now();
            TWireClient client(FPort);
            client.Send(FrameMessage(Kind().Locked.Request));
            ask.Answer = client.Receive();
            ask.Took = std::chrono::steady_clock::now() - sent;
        });
    }
    for (std::thread& client : clients) client.join();
    for (const TAsk& ask : asks) {
        EXPECT_EQ(ask.Answer, Kind().Locked.Answer);
        EXPECT_LE(ask.Took, Limit + 1s);
    }
    // One call ran into the limit; the other failed at once behind it or at the end of its own turn.
    const std::string late = Kind().Device + "在 1 秒内没有应答";
    std::vector<std::string> log;
    WaitFor([&] {
        log = LogEntries(FHome.Path(), FLogged);
        return std::count(log.begin(), log.end(), Kind().Locked.Log.front()) == 2;
    });
    EXPECT_EQ(std::count(log.begin(), log.end(), Kind().Locked.Log.front()), 2)
        << ::testing::PrintToString(log);
    EXPECT_EQ(std::count(log.begin(), log.end(), late), 1) << ::testing::PrintToString(log);

    holder.reset();  // killed: the lock goes with it
    const std::string ended = Kind().Device + "的超时操作已经结束";
    WaitFor([&] {
        log = LogEntries(FHome.Path(), FLogged);
        return std::count(log.begin(), log.end(), ended) == 1;
    });
    EXPECT_EQ(std::count(log.begin(), log.end(), ended), 1) << ::testing::PrintToString(log);
    EXPECT_EQ(JournalEntries(Device()).size(), journaled);  // the late call changed nothing
    FLogged = LogEntries(FHome.Path()).size();
    FJournaled = journaled;
    Run(Kind().Steps.front());
}

INSTANTIATE_TEST_SUITE_P(Kinds, KindServeTest, ::testing::Values(HandCase(), MemberCase(), PoliceCase()),
                         [](const ::testing::TestParamInfo<TKindCase>& Info) { return Info.param.Tool; });

}  // namespace
