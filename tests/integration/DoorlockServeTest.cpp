// keybridge --headless end to end: the real program over loopback, the virtual encoder in a folder of
// the test's home, and the SQLite record store.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <future>
#include <regex>
#include <set>
#include <thread>
#include <tuple>

#include "base/DateTime.h"
#include "tests/icdll/TestIcdll.h"
#include "tests/integration/ServeTestSupport.h"

namespace {

using namespace std::chrono_literals;

const std::string EmptyAnswer = DoorAnswer("", "", "0");

const std::string ReadRequest = DoorRequest("ReadCard");
const std::string EraseRequest = DoorRequest("EraseCard");

// A check-out long after any day the tests run on: for cards that start now.
const std::string StayEnd = "2099-03-17 12:00:00";

struct TIssue {
    std::string Building = "1", Floor = "2", Room = "15";
    std::string CheckIn = "2024-03-15 14:30:00", CheckOut = "2024-03-17 12:00:00";
    std::string Copy = "0";
    std::optional<std::string> Keep;

    std::string Document() const {
        std::vector<std::string> children = {"REQ", "REG-7", Building, Floor, Room, "Guest"};
        for (const std::string& moment : {CheckIn, CheckOut}) {
            children.push_back(moment.substr(0, moment.find(' ')));
            children.push_back(moment.substr(moment.find(' ') + 1));
        }
        children.push_back(Copy);
        if (Keep) children.push_back(*Keep);
        return DoorRequest("IssueCard", children);
    }
};

class DoorlockServeTest : public ::testing::Test, protected TDoorlockHome {
protected:
    // A home with the virtual encoder (a card dispenser) on COM1, an empty record store and these
    // [DoorlockOption] lines; keybridge serving it on a port of its own.
    void Start(const std::string& DoorlockOptions = "") {
        Prepare(DoorlockOptions);
        Serve();
        FLogged = LogEntries(Home()).size();
    }

    // The entries after those already checked, once at least Count are there; marks them checked.
    std::vector<std::string> NewLog(std::size_t Count) {
        const auto deadline = std::chrono::steady_clock::now() + TWireClient::Patience;
        std::vector<std::string> entries;
        do {
            entries = LogEntries(Home(), FLogged);
        } while (entries.size() < Count && std::chrono::steady_clock::now() < deadline &&
                 (std::this_thread::sleep_for(20ms), true));
        FLogged += entries.size();
        return entries;
    }
    void ExpectNewLog(const std::vector<std::string>& Expected) {
        EXPECT_EQ(NewLog(Expected.size()), Expected);
    }

    TRows Records() const {
        return QueryRows(
            Home() / "Client.mdb",
            "select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, CheckOutTime, "
            "IsCopy, GuestName from T_IssueCardRecord order by rowid");
    }
    TRows Rooms() const {
        return QueryRows(Home() / "Client.mdb", "select RoomNo, LastCheckInTime from T_Room order by rowid");
    }

    std::size_t FLogged = 0;
};

TEST_F(DoorlockServeTest, IssueReadAndEraseACard) {
    Start();
    const TIssue issue;
    EXPECT_EQ(Send(issue.Document()), DoorAnswer("200", "发卡成功", "20152403151430"));
    ExpectNewLog({"收到消息: \r\n" + issue.Document(), "执行操作->", "发卡成功,卡号为:20152403151430",
                  "房间(15)发卡成功", "返回数据:" + DoorAnswer("200", "发卡成功", "20152403151430"),
                  "完成一次操作"});
    EXPECT_EQ(Encoder("show"), "guest 00100201524031514302403171200\n");

    EXPECT_EQ(Send(ReadRequest), DoorAnswer("200", "读卡成功", "20152403151430"));
    ExpectNewLog({"收到消息: \r\n" + ReadRequest, "执行操作->", "读卡成功,卡号为:20152403151430",
                  "读卡成功，卡号为：20152403151430",
                  "返回数据:" + DoorAnswer("200", "读卡成功", "20152403151430"), "完成一次操作"});

    // The exact bytes on the wire: UTF-8 and one NUL, the erase message with its trailing blank.
    TWireClient client(FPort);
    client.Send(FrameMessage(EraseRequest));
    const auto erased = client.Receive();
    ASSERT_TRUE(erased);
    EXPECT_EQ(*erased + '\0',
              "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode><ResultMessage>"
              "\xE6\xB3\xA8\xE9\x94\x80\xE5\x8D\xA1\xE6\x88\x90\xE5\x8A\x9F </ResultMessage>"
              "<CardNo>0</CardNo></DoorResponse>" +
                  std::string(1, '\0'));
    EXPECT_FALSE(client.Receive());  // closed after the answer
    ExpectNewLog({"收到消息: \r\n" + EraseRequest, "执行操作->", "注销卡成功", "注销卡成功",
                  "返回数据:" + DoorAnswer("200", "注销卡成功 ", "0"), "完成一次操作"});

    // The erased card is blank: reading and erasing again fail with the "500" rows.
    EXPECT_EQ(Send(ReadRequest), DoorAnswer("500", "读卡失败", "0"));
    ExpectNewLog({"收到消息: \r\n" + ReadRequest, "执行操作->", "读卡失败 7（是新卡）", "读卡失败",
                  "返回数据:" + DoorAnswer("500", "读卡失败", "0"), "完成一次操作"});
    Encoder("take");
    Encoder("set", "dispenser off");
    EXPECT_EQ(Send(EraseRequest), DoorAnswer("500", "注销卡失败 ", "0"));
    EXPECT_EQ(Send(issue.Document()), DoorAnswer("500", "发卡失败", "0"));
    EXPECT_EQ(FServer.Stop(), 0);
}

TEST_F(DoorlockServeTest, RequestsThatBreakTheRules) {
    Start("UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n");  // so that a store row would show
    const std::vector<std::string> noRequestType = {"执行操作->", "返回数据:" + EmptyAnswer, "完成一次操作"};
    TIssue junkDate;
    junkDate.CheckIn = "2024-02-30 14:30:00";
    // Cards that would open a door (a new card starts now), but for their room code.
    TIssue badRoom;
    badRoom.Room = "15a";
    badRoom.CheckOut = StayEnd;
    TIssue room1203;  // a card holds three digits per code: cutting it to 120 would key another room
    room1203.Room = "1203";
    room1203.CheckOut = StayEnd;
    const std::string missingChildren =
        DoorRequest("IssueCard", {"REQ", "REG-7", "1", "2", "15", "Guest", "2024-03-15"});
    // A date or time that is empty or not full is no date: nothing may be guessed for it.
    std::vector<std::pair<std::string, TIssue>> partialMoments;
    for (const auto& [name, checkIn, checkOut] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"empty check-out date", "2024-03-15 14:30:00", " 12:00:00"},
             {"empty check-in time", "2024-03-15 ", "2024-03-17 12:00:00"},
             {"empty check-in date and time", " ", "2024-03-17 12:00:00"},
             {"hour without minutes", "2024-03-15 14", "2024-03-17 12:00:00"},
             {"one-digit month", "2024-3-15 14:30", "2024-03-17 12:00:00"},
             {"two-digit year", "24-03-15 14:30", "2024-03-17 12:00:00"}}) {
        TIssue issue;
        issue.CheckIn = checkIn;
        issue.CheckOut = checkOut;
        partialMoments.emplace_back(name, issue);
    }
    struct {
        std::string Name;
        std::string Bytes;              // sent as they are
        std::string Received;           // the request text the log shows
        std::vector<std::string> Then;  // the entries after it
        std::string Reason = {};        // why the handler gave up, where it is pinned
    } cases[] = {
        {"a single NUL", std::string(1, '\0'), "", {}},
        {"bad UTF-8", "<DoorRequest type=\"ReadCard\">\xC3(</DoorRequest>" + std::string(1, '\0'), "", {}},
        {"cut inside a UTF-8 sequence",
         "<DoorRequest type=\"ReadCard\"/>\xE6\x88" + std::string(1, '\0'),
         "",
         {}},
        {"malformed XML",
         FrameMessage("<DoorRequest type=\"ReadCard\">"),
         "<DoorRequest type=\"ReadCard\">",
         {}},
        {"missing type", FrameMessage("<DoorRequest/>"), "<DoorRequest/>", noRequestType},
        {"unknown type", FrameMessage(DoorRequest("readcard")), DoorRequest("readcard"), noRequestType},
        {"missing children",
         FrameMessage(missingChildren),
         missingChildren,
         {"执行操作->"},
         "IssueCard 请求中没有位置 7 上的元素"},
        {"junk date", FrameMessage(junkDate.Document()), junkDate.Document(), {"执行操作->"}},
        {"room code the encoder cannot use",
         FrameMessage(badRoom.Document()),
         badRoom.Document(),
         {"执行操作->"}},
        {"room 1203",
         FrameMessage(room1203.Document()),
         room1203.Document(),
         {"执行操作->", "卡未发出：房号 1203 超出 0 到 999 的范围，卡上放不下"}},
        // One document and nothing beside it.
        {"text before the root", FrameMessage("x" + EraseRequest), "x" + EraseRequest, {}},
        {"text after the root", FrameMessage(EraseRequest + "x"), EraseRequest + "x", {}},
        {"a second root", FrameMessage(EraseRequest + ReadRequest), EraseRequest + ReadRequest, {}},
        {"a declaration after the root",
         FrameMessage(EraseRequest + "<?xml version=\"1.0\"?>"),
         EraseRequest + "<?xml version=\"1.0\"?>",
         {}},
    };
    std::vector<std::decay_t<decltype(cases[0])>> allCases(std::begin(cases), std::end(cases));
    for (const auto& [name, issue] : partialMoments)
        allCases.push_back({name, FrameMessage(issue.Document()), issue.Document(), {"执行操作->"}});
    for (const auto& c : allCases) {
        SCOPED_TRACE(c.Name);
        TWireClient client(FPort);
        client.Send(c.Bytes);
        EXPECT_FALSE(client.Receive());  // no answer, the connection closed
        // Bytes that are not UTF-8 are logged, escaped, before the handler's empty text.
        const bool notUtf8 = c.Received.empty() && c.Bytes.size() > 1;
        // A request the handler gave up on (rather than answering nothing) ends with the reason.
        const bool reason = c.Then != noRequestType;
        std::vector<std::string> logged = NewLog(1 + c.Then.size() + notUtf8 + reason);
        if (notUtf8 && !logged.empty()) {
            EXPECT_TRUE(logged.front().starts_with("来自 127.0.0.1 的请求不是有效的 UTF-8，按空请求处理: <"))
                << logged.front();
            logged.erase(logged.begin());
        }
        if (reason && !logged.empty()) {
            EXPECT_TRUE(
                logged.back().starts_with("请求处理出错，127.0.0.1 的连接已关闭，没有应答: " + c.Reason))
                << logged.back();
            logged.pop_back();
        }
        std::vector<std::string> expected = {"收到消息: \r\n" + c.Received};
        expected.insert(expected.end(), c.Then.begin(), c.Then.end());
        EXPECT_EQ(logged, expected);
    }
    EXPECT_EQ(Encoder("show"), "none\n");  // nothing reached the encoder
    EXPECT_EQ(Rooms(), TRows{});
    EXPECT_EQ(Records(), TRows{});

    // A peer that goes away in the middle of a request: nothing is handled, and serving goes on.
    {
        TWireClient client(FPort);
        client.Send("<DoorRequest type=\"ReadCard\"");
    }
    EXPECT_EQ(Send(ReadRequest), DoorAnswer("500", "读卡失败", "0"));  // the dispenser's blank card
    const auto logged = NewLog(7);  // the cut-off request's line, and the read
    EXPECT_NE(std::find(logged.begin(), logged.end(), "127.0.0.1 在请求结束前关闭了连接（已收到 28 字节）"),
              logged.end());
    EXPECT_NE(std::find(logged.begin(), logged.end(), "收到消息: \r\n" + ReadRequest), logged.end());
    EXPECT_EQ(FServer.Stop(), 0);
}

TEST_F(DoorlockServeTest, AtMost16384BytesBeforeTheNul) {
    Start();
    const std::string head = "<DoorRequest type=\"ReadCard\">", tail = "</DoorRequest>";
    const std::string longest = head + std::string(MaxRequestLength - head.size() - tail.size(), ' ') + tail;
    ASSERT_EQ(longest.size(), MaxRequestLength);
    EXPECT_EQ(Send(longest), DoorAnswer("500", "读卡失败", "0"));  // the dispenser's blank card
    EXPECT_EQ(NewLog(6).at(0), "收到消息: \r\n" + longest);

    const std::string tooLong =
        head + std::string(MaxRequestLength + 1 - head.size() - tail.size(), ' ') + tail;
    EXPECT_EQ(Send(tooLong), std::nullopt);
    // Without the NUL too: the server gives up once more than the limit has come.
    TWireClient client(FPort);
    client.Send(std::string(MaxRequestLength + 1, 'x'));
    EXPECT_FALSE(client.Receive());
    EXPECT_EQ(Send(EraseRequest), DoorAnswer("200", "注销卡成功 ", "0"));
    // Neither was handled; the first says why its connection closed, the second only counts in the burst.
    const auto logged = NewLog(7);
    ASSERT_GE(logged.size(), 2u);
    EXPECT_EQ(logged.at(0), "来自 127.0.0.1 的请求超过 16384 字节仍没有结束，连接已关闭");
    EXPECT_EQ(logged.at(1), "收到消息: \r\n" + EraseRequest);
    EXPECT_EQ(FServer.Stop(), 0);
}

TEST_F(DoorlockServeTest, KeepConnectionHoldsForEveryConnectionUntilSwitchedOff) {
    Start();
    const std::string issued = DoorAnswer("200", "发卡成功", "20152403151430"),
                      read = DoorAnswer("200", "读卡成功", "20152403151430"),
                      erased = DoorAnswer("200", "注销卡成功 ", "0");
    // Off, as at the start: two requests in one write, only the first is handled.
    {
        TWireClient client(FPort);
        client.Send(FrameMessage(TIssue().Document()) + FrameMessage(EraseRequest));
        EXPECT_EQ(client.Receive(), issued);
        EXPECT_FALSE(client.Receive());
    }
    EXPECT_EQ(Send(ReadRequest), read);  // the card was not erased

    // Switched on by one connection...
    TIssue keepOn;
    keepOn.Keep = "true";
    TWireClient setter(FPort);
    setter.Send(FrameMessage(keepOn.Document()));
    EXPECT_EQ(setter.Receive(), issued);

    // ...a later connection stays open: two requests in one write, both answered in order, and more after.
    TWireClient later(FPort);
    later.Send(FrameMessage(ReadRequest) + FrameMessage(EraseRequest));
    EXPECT_EQ(later.Receive(), read);
    EXPECT_EQ(later.Receive(), erased);
    later.Send(FrameMessage(ReadRequest));
    EXPECT_EQ(later.Receive(), DoorAnswer("500", "读卡失败", "0"));

    // The setter's connection is open too; an issue without position 11 leaves the flag on.
    setter.Send(FrameMessage(TIssue().Document()));
    EXPECT_EQ(setter.Receive(), issued);

    // Switched off ("yes" is not true): this connection closes after its answer, and so do later ones.
    TIssue keepOff;
    keepOff.Keep = "yes";
    later.Send(FrameMessage(keepOff.Document()));
    EXPECT_EQ(later.Receive(), issued);
    EXPECT_FALSE(later.Receive());
    TWireClient last(FPort);
    last.Send(FrameMessage(ReadRequest) + FrameMessage(ReadRequest));
    EXPECT_EQ(last.Receive(), read);
    EXPECT_FALSE(last.Receive());
    setter.Send(FrameMessage(ReadRequest));
    EXPECT_EQ(setter.Receive(), read);
    EXPECT_FALSE(setter.Receive());

    // Ten requests handled, each by a handler of its own: six entries each.
    const auto log = NewLog(60);
    EXPECT_EQ(log.size(), 60u);
    EXPECT_EQ(std::count(log.begin(), log.end(), "完成一次操作"), 10);
    EXPECT_EQ(FServer.Stop(), 0);
}

TEST_F(DoorlockServeTest, StoppingClosesIdleKeptConnections) {
    Start();
    TIssue keepOn;
    keepOn.Keep = "1";
    TWireClient idle(FPort);
    idle.Send(FrameMessage(keepOn.Document()));
    EXPECT_EQ(idle.Receive(), DoorAnswer("200", "发卡成功", "20152403151430"));
    NewLog(6);  // the request is done; the connection waits for the next one

    EXPECT_EQ(FServer.Stop(), 0);
    EXPECT_FALSE(idle.Receive());
    const std::string out = FServer.Stdout();
    EXPECT_TRUE(out.starts_with("门锁接口监听服务器已经启动...\n")) << out;
    EXPECT_TRUE(out.ends_with("\n接口监听服务器已经停止。\n")) << out;
    EXPECT_EQ(FServer.Stderr(), "");  // no part of start-up was a problem
}

#ifndef _WIN32
// The port, the libraries and their errors as POSIX names them.
TEST_F(DoorlockServeTest, PortInUseEndsTheProgramWithAnError) {
    Prepare("");
    const int blocker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(FPort));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(blocker, 1), 0);

    FServer.Launch();
    EXPECT_EQ(FServer.Wait(TWireClient::Patience), 1);
    ::close(blocker);
    const std::string error =
        "无法在端口 " + std::to_string(FPort) + " 上监听: 端口已被占用（Address already in use）";
    EXPECT_EQ(FServer.Stdout(), "门锁接口监听服务器已经启动...\n" + error + "\n");
    EXPECT_EQ(FServer.Stderr(), "keybridge: " + error + "\n");
    const std::vector<std::string> log = LogEntries(Home());
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], error);
    EXPECT_EQ(log.back(), "keybridge 已经停止");  // a run that failed ends with its stop line too
}

// [DoorlockOption] Library names the encoder library: the test library opens the folder, its card is the
// one read, and its calls file shows the calls the program made.
TEST_F(DoorlockServeTest, TheLibraryNamedInTheOptionsIsTheEncoder) {
    Start(std::string("Library=") + KEYBRIDGE_TEST_ICDLL + "\r\n");
    EXPECT_EQ(Send(ReadRequest), DoorAnswer("200", "读卡成功", std::to_string(TestIcdll::CardNo)));
    EXPECT_EQ(FServer.Stop(), 0);
    EXPECT_NE(FServer.Stdout().find(std::string("\n门锁发卡器: 库 ") + KEYBRIDGE_TEST_ICDLL +
                                    "，端口 COM1，已打开\n"),
              std::string::npos)
        << FServer.Stdout();
    EXPECT_EQ(ReadFileBytes(EncoderFolder() + "/" + TestIcdll::CallsFile),
              "OpenPort 0 " + EncoderFolder() + "\n_beep\nReadCard 255\n_beep\nClosePort\n");
    EXPECT_EQ(Encoder("show"), "none\n");  // the virtual encoder of the folder was not used
}

// A library that cannot be loaded: the program starts all the same and says why (status line, warning,
// log), and every card request fails.
TEST_F(DoorlockServeTest, WithoutItsLibraryTheEncoderFailsEveryRequest) {
    const std::string library = Home().string() + "/vendor/libICDLL.so";
    const std::string error = "无法加载发卡器库 " + library + ": 文件或文件夹不存在（" + library +
                              ": cannot open shared object file: No such file or directory）";
    Prepare("Library=" + library + "\r\n");
    FServer.Start(FPort);
    // The status lines follow the listener's start, the record store's last.
    const auto deadline = std::chrono::steady_clock::now() + TWireClient::Patience;
    while (FServer.Stdout().find("\n记录库: ") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    FLogged = LogEntries(Home()).size();
    const std::string status = "门锁发卡器: 库 " + library + "，端口 COM1，库无法加载: " + error;
    EXPECT_NE(FServer.Stdout().find("\n" + status + "\n"), std::string::npos) << FServer.Stdout();
    EXPECT_EQ(FServer.Stderr(), "keybridge: 警告: " + status + "\n");
    const std::vector<std::string> startLog = LogEntries(Home());
    EXPECT_NE(std::find(startLog.begin(), startLog.end(), error), startLog.end());
    EXPECT_EQ(startLog.back(), "警告: " + status);

    const std::string why = "（发卡器库没有加载: " + error + "）";
    EXPECT_EQ(Send(ReadRequest), DoorAnswer("500", "读卡失败", "0"));
    ExpectNewLog({"收到消息: \r\n" + ReadRequest, "执行操作->", "读卡失败" + why, "读卡失败",
                  "返回数据:" + DoorAnswer("500", "读卡失败", "0"), "完成一次操作"});
    const TIssue issue;
    EXPECT_EQ(Send(issue.Document()), DoorAnswer("500", "发卡失败", "0"));
    ExpectNewLog({"收到消息: \r\n" + issue.Document(), "执行操作->", "发卡失败" + why, "房间(15)发卡失败",
                  "返回数据:" + DoorAnswer("500", "发卡失败", "0"), "完成一次操作"});
    EXPECT_EQ(Send(EraseRequest), DoorAnswer("500", "注销卡失败 ", "0"));
    ExpectNewLog({"收到消息: \r\n" + EraseRequest, "执行操作->", "注销卡失败" + why, "注销卡失败",
                  "返回数据:" + DoorAnswer("500", "注销卡失败 ", "0"), "完成一次操作"});
    EXPECT_EQ(FServer.Stop(), 0);
}

#endif

TEST_F(DoorlockServeTest, DelaysAndTheAuditTrail) {
    Start("DelayMinutes=10\r\nDelayMinutes2=30\r\nSaveDoorlockRecord=1\r\n");
    EXPECT_EQ(Send(TIssue().Document()), DoorAnswer("200", "发卡成功", "20152403151420"));
    EXPECT_EQ(Encoder("show"), "guest 00100201524031514202403171230\n");

    // A failed write is recorded as well, with card number 0.
    Encoder("put", "foreign");
    TIssue copy;
    copy.Copy = "TRUE";
    EXPECT_EQ(Send(copy.Document()),
              DoorAnswer("500", "发卡失败", "0"));  // the record is added before the answer
    EXPECT_EQ(Records(), (TRows{{"REG-7", "20152403151420", "1215", "1", "2024-03-15 14:20:00",
                                 "2024-03-15 14:20:00", "2024-03-17 12:30:00", "0", "Guest"},
                                {"REG-7", "0", "1215", "1", "2024-03-15 14:20:00", "2024-03-15 14:20:00",
                                 "2024-03-17 12:30:00", "1", "Guest"}}));
    EXPECT_TRUE(Rooms().empty());
    EXPECT_EQ(FServer.Stop(), 0);
}

TEST_F(DoorlockServeTest, RoomStoreKeepsTheCheckInOfTheLastNewCard) {
    Start("DelayMinutes=10\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n");
    TIssue copy;
    copy.Copy = "1";
    copy.CheckOut = StayEnd;
    TIssue fresh;
    fresh.CheckOut = StayEnd;

    // A copy for a room without a row: now less 10 minutes, stored for the room.
    const TDateTime before = IncMinute(Now(), -10);
    ASSERT_TRUE(Send(copy.Document()));
    const TDateTime after = IncMinute(Now(), -10);
    auto log = NewLog(7);
    EXPECT_EQ(log.at(2), "新建房间1215");
    const TRows rooms = Rooms();
    ASSERT_EQ(rooms.size(), 1u);
    EXPECT_EQ(rooms[0][0], "1215");
    const std::string stored = rooms[0][1];
    EXPECT_GE(stored, FormatDateTime("yyyy-mm-dd hh:nn:ss", before).substr(0, 16));
    EXPECT_LE(stored.substr(0, 16), FormatDateTime("yyyy-mm-dd hh:nn:ss", after));
    const std::string card =
        "guest 001002015" + FormatDateTime("yymmddhhnn", StrToDateTime(stored)) + "9903171200\n";
    EXPECT_EQ(Encoder("show"), card);

    // A second copy, whatever check-in it names, carries the same moment.
    copy.CheckIn = "2030-01-01 08:00:00";
    Encoder("put", "blank");
    ASSERT_TRUE(Send(copy.Document()));
    EXPECT_EQ(Encoder("show"), card);

    // A new card that cannot be written leaves the stored moment alone.
    Encoder("put", "staff");
    EXPECT_EQ(Send(fresh.Document()), DoorAnswer("500", "发卡失败", "0"));
    NewLog(12);
    EXPECT_EQ(Rooms(), (TRows{{"1215", stored}}));

    const TRows records = Records();
    ASSERT_EQ(records.size(), 3u);
    for (const auto& record : records) EXPECT_EQ(record[2], "1215");
    EXPECT_EQ(records[0][4], stored);  // the moment on the card
    EXPECT_EQ(records[1][4], stored);
    EXPECT_EQ(records[0][5], "2024-03-15 14:20:00");  // what the request asked for, less the delay
    EXPECT_EQ(records[1][5], "2030-01-01 07:50:00");
    EXPECT_EQ(records[2][1], "0");
    EXPECT_EQ(records[2][7], "0");
    EXPECT_EQ(FServer.Stop(), 0);
}

TEST_F(DoorlockServeTest, SixteenClientsAtOnce) {
    Start("SaveDoorlockRecord=1\r\n");
    Encoder("set", "delay-ms 50");
    constexpr int Clients = 16;
    std::vector<std::future<std::optional<std::string>>> answers;
    std::vector<TIssue> issues(Clients);
    for (int i = 0; i < Clients; ++i) {
        issues[i].Room = std::to_string(101 + i);
        answers.push_back(std::async(std::launch::async,
                                     [this, document = issues[i].Document()] { return Send(document); }));
    }
    std::set<std::string> expectedRequests, rooms;
    for (int i = 0; i < Clients; ++i) {
        const std::string cardNo = "2" + issues[i].Room + "2403151430";
        EXPECT_EQ(answers[i].get(), DoorAnswer("200", "发卡成功", cardNo)) << "client " << i;
        expectedRequests.insert("收到消息: \r\n" + issues[i].Document());
        rooms.insert("12" + issues[i].Room);
    }

    // Every entry is whole: each is one of the texts a request writes.
    const std::regex whole(
        "执行操作->|完成一次操作|发卡成功,卡号为:21\\d\\d2403151430|房间\\(1\\d\\d\\)发卡成功|返回数据:" +
        std::regex_replace(DoorAnswer("200", "发卡成功", "@"), std::regex("@"), "21\\d\\d2403151430"));
    const auto log = NewLog(Clients * 6);
    ASSERT_EQ(log.size(), std::size_t{Clients * 6});
    std::set<std::string> received;
    for (const std::string& entry : log) {
        if (entry.starts_with("收到消息: \r\n"))
            received.insert(entry);
        else
            EXPECT_TRUE(std::regex_match(entry, whole)) << entry;
    }
    EXPECT_EQ(received, expectedRequests);

    // Every audit row is there.
    std::set<std::string> recorded;
    for (const auto& row : Records()) recorded.insert(row[2]);
    EXPECT_EQ(recorded, rooms);
    EXPECT_EQ(Records().size(), std::size_t{Clients});
    EXPECT_EQ(FServer.Stop(), 0);
}

}  // namespace
