// Several encoders in one process: each its own turn and limit, the busy answer of a turn not had in time,
// the card logic of the XML requests on every encoder, the encoders that may not be made, and opening them
// side by side. Over encoder libraries held by the test, and over two virtual encoders (the shipped
// library and a copy of it, each with its own lock-system folder).

#include "doorlock/EncoderRegistry.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/TextCodec.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "doorlock/RecordStoreStartup.h"
#include "host/OptionUnit.h"
#include "host/ProcessState.h"
#include "host/StatusReport.h"
#include "icdll/CardData.h"
#include "link/EncoderKey.h"
#include "tests/app/TestHome.h"
#include "tests/base/TempDir.h"
#include "tests/doorlock/RecordRows.h"
#include "tests/host/TodaysLog.h"
#include "tests/icdll/TempLockSystem.h"
#include "tests/integration/LoopbackClient.h"
#include "tests/integration/TcpRelay.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

constexpr auto Patient = 60s;  // a limit no correct run comes near

// Waits until Condition holds, at most Patient.
template <class TCondition>
bool WaitFor(TCondition Condition) {
    const auto deadline = TClock::now() + Patient;
    while (!Condition()) {
        if (TClock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

TCardIssue Card(const std::string& Room, bool IsCopy = false) {
    TCardIssue card;
    card.RegisterId = "R" + Room;
    card.Building = "1";
    card.Floor = "2";
    card.Room = Room;
    card.GuestName = "Guest";
    card.CheckIn = EncodeDateTime(2024, 3, 15, 14, 20, 0, 0);
    card.CheckOut = IncMinute(Now(), 2 * 24 * 60);
    card.IsCopy = IsCopy;
    return card;
}

// An encoder library of the test: every card operation succeeds, and while the library is held one waits
// inside the call until it is released. Its calls are noted. Thread-safe; copies share the library.
class THeldLibrary {
public:
    void Hold() {
        const std::lock_guard lock(FState->Mutex);
        FState->Held = true;
    }
    void Release() {
        const std::lock_guard lock(FState->Mutex);
        FState->Held = false;
        FState->Changed.notify_all();
    }
    // Waits until Count card operations have begun.
    bool WaitEntered(int Count) const {
        std::unique_lock lock(FState->Mutex);
        return FState->Changed.wait_for(lock, Patient, [&] { return FState->Entered >= Count; });
    }
    std::vector<std::string> Calls() const {
        const std::lock_guard lock(FState->Mutex);
        return FState->Calls;
    }

    TIcdllFunctions Functions() const {
        TIcdllFunctions f;
        const std::shared_ptr<TState> state = FState;
        f.OpenPort = [state](int32_t, uint8_t*) { return state->Note("OpenPort", false); };
        f.ClosePort = [state] { state->Note("ClosePort", false); };
        f.Beep = [] {};
        f.IssueCard = [state](uint8_t* Data, int32_t) {
            return state->Note("IssueCard " + GetBufferText(Data));
        };
        f.ReadCard = [state](uint8_t* Buffer, int32_t, int32_t*) {
            PutBufferText(Buffer, "00100201524031514202403171230");
            return state->Note("ReadCard");
        };
        f.CancelCard = [state] { return state->Note("CancelCard"); };
        return f;
    }

private:
    struct TState {
        std::mutex Mutex;
        std::condition_variable Changed;
        bool Held = false;
        int Entered = 0;
        std::vector<std::string> Calls;

        std::uint8_t Note(const std::string& Call, bool CardOperation = true) {
            std::unique_lock lock(Mutex);
            Calls.push_back(Call);
            if (!CardOperation) return ICDLL_OK;
            ++Entered;
            Changed.notify_all();
            Changed.wait(lock, [&] { return !Held; });
            return ICDLL_OK;
        }
    };
    std::shared_ptr<TState> FState = std::make_shared<TState>();
};

// Encoders 1, 2 and 3 over held libraries, with the turns' limit Limit; no record store, no settings.
class EncoderTurnsTest : public ::testing::Test {
protected:
    explicit EncoderTurnsTest(std::chrono::milliseconds Limit = Patient)
        : Devices{TIcDoorlock(Libraries[0].Functions(), Limit, 1),
                  TIcDoorlock(Libraries[1].Functions(), Limit, 2),
                  TIcDoorlock(Libraries[2].Functions(), Limit, 3)} {}
    ~EncoderTurnsTest() override {
        for (THeldLibrary& library : Libraries) library.Release();
    }

    // The message of what Call threw as a busy answer; empty when it threw no EDeviceBusy.
    template <class TCall>
    static std::string Busy(TCall Call) {
        try {
            Call();
        } catch (const EDeviceBusy& e) {
            return e.what();
        } catch (const std::exception& e) {
            return std::string("not busy: ") + e.what();
        }
        return "answered";
    }

    // A card write for Room on encoder Index, held inside its library until the test releases it (at the
    // latest as the test ends, before the write is waited for).
    std::shared_future<bool> HeldWrite(int Index, const std::string& Room) {
        Libraries[Index].Hold();
        return FHeldWrites.emplace_back(std::async(std::launch::async, [this, Index, Room] {
            std::int64_t cardNo = 0;
            return Encoders[Index].IssueCard(Card(Room), Patient, cardNo);
        }));
    }

    TTempDir HomeDir;
    TProcessGuard Process{HomeDir.Path(), false};
    THeldLibrary Libraries[3];
    TIcDoorlock Devices[3];
    TEncoder Encoders[3] = {TEncoder(Devices[0]), TEncoder(Devices[1]), TEncoder(Devices[2])};

private:
    std::vector<std::shared_future<bool>> FHeldWrites;  // waited for once the destructor has released them
};

// While a card write holds encoder 1, another encoder serves every call at once: none of them waits for a
// turn (a wait of nothing would be a busy answer), and the held write goes on unanswered.
TEST_F(EncoderTurnsTest, AHeldCallOnOneEncoderHoldsNoCallOnAnother) {
    auto held = HeldWrite(0, "15");
    ASSERT_TRUE(Libraries[0].WaitEntered(1));

    std::int64_t cardNo = 0;
    std::string data;
    EXPECT_TRUE(Encoders[1].IssueCard(Card("16"), 0ms, cardNo));
    EXPECT_TRUE(Encoders[1].ReadCard(0ms, cardNo, data));
    EXPECT_EQ(data, "00100201524031514202403171230");
    EXPECT_EQ(cardNo, 20152403151420);
    EXPECT_TRUE(Encoders[1].EraseCard(0ms));
    EXPECT_EQ(Libraries[1].Calls().size(), 3u);
    EXPECT_EQ(held.wait_for(0s), std::future_status::timeout);

    Libraries[0].Release();
    EXPECT_TRUE(held.get());
}

// A turn not had within the caller's wait is a busy answer that names that wait, and asks nothing of the
// encoder: the encoder's own turn, and the room's, which is one for every encoder (the room's check-in
// moment is one).
TEST_F(EncoderTurnsTest, ATurnNotHadWithinTheWaitIsBusyAndAsksNothing) {
    auto held = HeldWrite(1, "15");
    ASSERT_TRUE(Libraries[1].WaitEntered(1));

    std::int64_t cardNo = 0;
    std::string data;
    const struct {
        const char* Name;
        std::function<void()> Call;
        std::string Busy;
    } cases[] = {
        {"a read on the held encoder", [&] { Encoders[1].ReadCard(100ms, cardNo, data); },
         "等待门锁发卡器 2 超过 0.1 秒，请求没有执行"},
        {"an erase on the held encoder", [&] { Encoders[1].EraseCard(250ms); },
         "等待门锁发卡器 2 超过 0.25 秒，请求没有执行"},
        {"a write for another room on the held encoder",
         [&] { Encoders[1].IssueCard(Card("16"), 100ms, cardNo); },
         "等待门锁发卡器 2 超过 0.1 秒，请求没有执行"},
        {"a write for the held room on another encoder",
         [&] { Encoders[2].IssueCard(Card("15"), 100ms, cardNo); },
         "等待房间(15)的上一张卡超过 0.1 秒，请求没有执行"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Busy(c.Call), c.Busy);
        EXPECT_NE(ReadTodaysLog(HomeDir.Path()).find(c.Busy), std::string::npos);
    }
    EXPECT_EQ(Libraries[1].Calls().size(), 1u);  // the held write
    EXPECT_TRUE(Libraries[2].Calls().empty());
    EXPECT_EQ(held.wait_for(0s), std::future_status::timeout);
    Libraries[1].Release();
    EXPECT_TRUE(held.get());
}

// Encoders whose calls may take 0.3 seconds.
class EncoderLateCallTest : public EncoderTurnsTest {
protected:
    EncoderLateCallTest() : EncoderTurnsTest(300ms) {}
};

// A write past the encoder's limit is a failure with its late call (not a busy answer: the encoder may
// have written the card); until it returns, every call on that encoder is answered busy at once, whatever
// its wait, and the other encoders serve on. The write is recorded once it returns, in the encoder's lines.
TEST_F(EncoderLateCallTest, AnEncoderBusyWithALateCallAnswersBusyAtOnce) {
    Libraries[1].Hold();
    std::int64_t cardNo = 0;
    std::promise<std::optional<std::int64_t>> written;
    try {
        Encoders[1].IssueCard(Card("15"), Patient, cardNo);
        ADD_FAILURE() << "a held write was answered";
    } catch (const EDeviceBusy&) {
        ADD_FAILURE() << "a write that started was answered busy";
    } catch (const ELateCardWrite& e) {
        EXPECT_EQ(std::string(e.what()), "门锁发卡器 2 在 0.3 秒内没有应答");
        e.WhenWritten([&](std::optional<std::int64_t> CardNo) { written.set_value(CardNo); });
    }
    std::string data;
    EXPECT_EQ(Busy([&] { Encoders[1].ReadCard(Patient, cardNo, data); }),
              "门锁发卡器 2 仍在执行一个超时的操作，请求没有执行");
    EXPECT_TRUE(Encoders[0].ReadCard(0ms, cardNo, data));

    Libraries[1].Release();
    auto outcome = written.get_future();
    ASSERT_EQ(outcome.wait_for(Patient), std::future_status::ready);
    const std::optional<std::int64_t> number = outcome.get();
    ASSERT_TRUE(number.has_value());
    const std::string log = ReadTodaysLog(HomeDir.Path());
    EXPECT_NE(log.find("门锁发卡器 2: 发卡成功,卡号为:" + std::to_string(*number)), std::string::npos) << log;
    EXPECT_NE(log.find("房间(15)的卡在应答发卡失败之后写成，卡号为:" + std::to_string(*number)),
              std::string::npos);
}

// Whether a card operation holds the slot of the encoder folder's port 0 now: the virtual encoder keeps its
// lock through its delay.
bool SlotBusy(const TTempLockSystem& Encoder) {
    const std::string lock = (Encoder.Root / "port-0.card.lock").string();
    const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
    const bool busy = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (fd >= 0) ::close(fd);
    return busy;
}

// The virtual encoder's journal of a folder: the library calls but the beeps, by name.
std::vector<std::string> Journal(const TTempLockSystem& Encoder) {
    std::vector<std::string> entries;
    const std::string text = ReadFileBytes(Encoder.Root / "journal.txt");
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        const std::string call = line.size() > 24 ? line.substr(24, line.find('|', 25) - 24) : "";
        if (!call.empty() && call != "_beep") entries.push_back(call);
        at = end + 1;
    }
    return entries;
}

// A home whose encoder 1 is a virtual encoder through the shipped library, and whose [EncoderN] sections
// the test writes; the services, encoder 1 in Doorlock and the registry of them all, every encoder opened.
class EncoderRegistryTest : public ::testing::Test {
protected:
    EncoderRegistryTest() {
        TDoorlockRecordManager::CreateTables(RecordStoreConnection(Home()));
        // A second virtual encoder in this process: the same library under another file.
        std::filesystem::copy_file(ShippedIcdllPath(), Home() / "libICDLL-2.so");
        One.Put(TCardKind::Blank);
        Two.Put(TCardKind::Blank);
    }
    ~EncoderRegistryTest() override {
        if (!Registry) return;
        Registration.reset();
        Registry->CloseAll();
        Registry.reset();
        EncoderOne.reset();
    }

    const std::filesystem::path& Home() const { return HomeDir.Path(); }

    void Start(const std::string& DoorlockLines, const std::string& Sections) {
        WriteFileBytes(Home() / "Option.ini", Utf8ToGbk("[DoorlockOption]\r\nAppPath=" + One.Root.string() +
                                                        "\r\n" + DoorlockLines + Sections));
        Process.emplace(Home());
        EncoderOne.emplace();
        Doorlock = &*EncoderOne;
        Registry.emplace(*EncoderOne, ReadEncoderSections(Option->FileName));
        Registration.emplace(*Registry);
        Registry->OpenAll();
        Registry->Report();
    }
    // [Encoder2] through the copy of the library, on folder Two.
    std::string EncoderTwo(const std::string& More = "") const {
        return "[Encoder2]\r\nLibrary=libICDLL-2.so\r\nAppPath=" + Two.Root.string() + "\r\n" + More;
    }

    std::vector<std::string> DeviceLines() const {
        std::vector<std::string> lines;
        for (const TStatusLine& line : StatusReport())
            if (line.Part == TStatusPart::Device)
                lines.push_back(line.Text + (line.Problem ? " (problem)" : ""));
        return lines;
    }

    TTempLockSystem One, Two;
    TTempDir HomeDir;
    std::optional<TProcessGuard> Process;
    std::optional<TIcDoorlock> EncoderOne;
    std::optional<TEncoderRegistry> Registry;
    std::optional<TEncoderRegistration> Registration;
};

// Two virtual encoders in one process, each with its own port and cards; the card logic of the XML
// requests on both, with one record store: a new card on encoder 2 stores the room's moment, which a copy
// card on encoder 1 then carries, and each write has its audit row. Encoder 2's lines name it.
TEST_F(EncoderRegistryTest, TwoEncodersShareTheCardLogicAndKeepTheirOwnCards) {
    Start("UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n", EncoderTwo());
    EXPECT_EQ(DeviceLines(), (std::vector<std::string>{"门锁发卡器: 库 libICDLL.so，端口 COM1，已打开",
                                                       "门锁发卡器 2: 库 libICDLL-2.so，端口 COM1，已打开"}));
    ASSERT_NE(FindEncoder(2), nullptr);
    EXPECT_EQ(&FindEncoder(1)->Device(), &*EncoderOne);
    EXPECT_EQ(FindEncoder(3), nullptr);

    std::int64_t newCard = 0;
    ASSERT_TRUE(FindEncoder(2)->IssueCard(Card("15"), 10s, newCard));
    EXPECT_EQ(Two.Slot().Card, TCardKind::Guest);
    EXPECT_EQ(One.Slot().Card, TCardKind::Blank);
    EXPECT_NE(CardRecords->GetLastCheckInTime("1215"), 0);

    std::int64_t copyCard = 0;
    ASSERT_TRUE(IssueGuestCard(Card("15", true), copyCard));  // the XML requests' path: encoder 1
    EXPECT_EQ(copyCard, newCard);
    EXPECT_EQ(One.Slot().Data, Two.Slot().Data);
    EXPECT_EQ(QueryRows(Home() / "Client.mdb", "select CardNo, RoomNo, IsCopy from T_IssueCardRecord"),
              (TRows{{std::to_string(newCard), "1215", "0"}, {std::to_string(newCard), "1215", "1"}}));

    std::int64_t readNo = 0;
    std::string data;
    ASSERT_TRUE(FindEncoder(2)->ReadCard(10s, readNo, data));
    EXPECT_EQ(readNo, newCard);
    EXPECT_EQ(data, Two.Slot().Data);
    ASSERT_TRUE(FindEncoder(2)->EraseCard(10s));
    EXPECT_EQ(Two.Slot().Card, TCardKind::Blank);
    EXPECT_EQ(One.Slot().Card, TCardKind::Guest);

    EXPECT_EQ(Journal(One), (std::vector<std::string>{"OpenPort", "IssueCard"}));
    EXPECT_EQ(Journal(Two), (std::vector<std::string>{"OpenPort", "IssueCard", "ReadCard", "CancelCard"}));
    const std::vector<std::string> log = LogEntries(Home());
    const std::string number = std::to_string(newCard);
    for (const std::string& line :
         std::vector<std::string>{"门锁发卡器 2: 串口打开成功: COM1", "串口打开成功: COM1",
                                  "门锁发卡器 2: 发卡成功,卡号为:" + number, "发卡成功,卡号为:" + number,
                                  "门锁发卡器 2: 读卡成功,卡号为:" + number, "门锁发卡器 2: 注销卡成功"})
        EXPECT_EQ(std::count(log.begin(), log.end(), line), 1) << line;
}

// A slow write on the virtual encoder of encoder 1 (through the XML requests' path) holds no call on the
// other: each is served at once.
TEST_F(EncoderRegistryTest, ASlowWriteOnOneVirtualEncoderHoldsNoCallOnTheOther) {
    Start("", EncoderTwo());
    One.Folder().UpdateSettings([](TEncoderSettings& Settings) { Settings.DelayMs = 2000; });
    auto slow = std::async(std::launch::async, [] {
        std::int64_t cardNo = 0;
        return IssueGuestCard(Card("15"), cardNo);
    });
    ASSERT_TRUE(WaitFor([&] { return SlotBusy(One); }));

    std::int64_t cardNo = 0;
    std::string data;
    EXPECT_TRUE(FindEncoder(2)->IssueCard(Card("16"), 0ms, cardNo));
    EXPECT_TRUE(FindEncoder(2)->ReadCard(0ms, cardNo, data));
    EXPECT_EQ(data.substr(0, 9), "001002016");
    EXPECT_TRUE(FindEncoder(2)->EraseCard(0ms));
    EXPECT_TRUE(slow.get());
    EXPECT_EQ(One.Slot().Data.substr(0, 9), "001002015");
}

// A delete that must not erase another room's card: the card is read and erased in one turn of the
// encoder, and only when the check agrees with what was read (nothing, when no card could be read).
TEST_F(EncoderRegistryTest, ACheckedEraseErasesOnlyACardItAgreesWith) {
    Start("", EncoderTwo());
    const TEncoder& two = *FindEncoder(2);
    std::int64_t cardNo = 0;
    ASSERT_TRUE(two.IssueCard(Card("15"), 10s, cardNo));
    const std::string written = Two.Slot().Data;
    const auto roomIs = [](std::string Room) {
        return [Room](const std::optional<std::string>& Data) { return Data && Data->substr(6, 3) == Room; };
    };
    // No card: the check hears nothing, agrees, and the erase fails as the encoder finds no card.
    const auto noCard = [](const std::optional<std::string>& Data) { return !Data; };
    const struct {
        const char* Name;
        TCardKind Before;
        std::function<bool(const std::optional<std::string>&)> MayErase;
        std::optional<std::string> Read;
        bool Refused, Erased;
        TCardKind After;
    } cases[] = {
        {"another room's card", TCardKind::Guest, roomIs("016"), written, true, false, TCardKind::Guest},
        {"the room's card", TCardKind::Guest, roomIs("015"), written, false, true, TCardKind::Blank},
        {"no card", TCardKind::None, noCard, std::nullopt, false, false, TCardKind::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Two.Folder().UpdateSlot(0, [&](TCardSlot& Slot) {
            if (Slot.Card != c.Before) Slot.Put(c.Before, Slot.Data);
        });
        const TIcDoorlock::TCheckedErase outcome = two.EraseCard(10s, c.MayErase);
        EXPECT_EQ(outcome.CardData, c.Read);
        EXPECT_EQ(outcome.Refused, c.Refused);
        EXPECT_EQ(outcome.Erased, c.Erased);
        EXPECT_EQ(Two.Slot().Card, c.After);
    }
    EXPECT_EQ(Journal(Two), (std::vector<std::string>{"OpenPort", "IssueCard", "ReadCard", "ReadCard",
                                                      "CancelCard", "ReadCard", "CancelCard"}));
    EXPECT_EQ(Two.Slot().Beeps, 3);  // the open, the write and the one erase
}

// A vendor's library drives one port per process, and an encoder host serves one encoder: an encoder whose
// library file (by any name or link) or host an encoder of a lower number uses is not made, and its line
// says why. The others serve.
TEST_F(EncoderRegistryTest, AnEncoderThatWouldShareALibraryOrAHostIsNotMade) {
    std::filesystem::create_symlink(Home() / "libICDLL-2.so", Home() / "link-to-2.so");
    WriteNewKeyFile(Home() / "link.key");
    const std::string nobody = "127.0.0.1:" + std::to_string(FreePort());
    Start("", EncoderTwo() + "[Encoder3]\r\nAppPath=" + Two.Root.string() + "\r\n" +
                  "[Encoder4]\r\nLibrary=link-to-2.so\r\n" + "[Encoder5]\r\nEncoderHost=" + nobody +
                  "\r\nEncoderKeyFile=link.key\r\nDeviceTimeoutSeconds=5\r\n" +
                  "[Encoder6]\r\nEncoderHost=" + nobody + "\r\nEncoderKeyFile=link.key\r\n");
    const std::string shipped = ShippedIcdllPath();
    const std::string library =
        "（一个发卡器库在一个进程中只能驱动一个发卡器：请给它另一个发卡器库，或经发卡器主机 "
        "encoder-host 连接） (problem)";
    const std::vector<std::string> lines = DeviceLines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "门锁发卡器: 库 libICDLL.so，端口 COM1，已打开");
    EXPECT_EQ(lines[1], "门锁发卡器 2: 库 libICDLL-2.so，端口 COM1，已打开");
    EXPECT_EQ(lines[2], "门锁发卡器 3: 库 " + shipped + " 已由发卡器 1 使用，没有启用" + library);
    EXPECT_EQ(lines[3], "门锁发卡器 4: 库 " + (Home() / "link-to-2.so").string() +
                            " 已由发卡器 2 使用，没有启用" + library);
    EXPECT_EQ(lines[4].rfind("门锁发卡器 5: 主机 " + nobody + "，端口 COM1，主机没有应答: ", 0), 0u)
        << lines[4];
    EXPECT_EQ(lines[5], "门锁发卡器 6: 主机 " + nobody +
                            " 已由发卡器 5 使用，没有启用（一个发卡器主机只服务一个发卡器） (problem)");
    for (const auto& [number, made] : std::vector<std::pair<int, bool>>{
             {1, true}, {2, true}, {3, false}, {4, false}, {5, true}, {6, false}, {7, false}})
        EXPECT_EQ(FindEncoder(number) != nullptr, made) << number;
    EXPECT_EQ(Journal(Two), (std::vector<std::string>{"OpenPort"}));  // encoder 3 never opened the folder
}

// A loopback listener that accepts nothing: a host whose meeting never answers.
class TSilentHost {
public:
    TSilentHost() { FSocket = ListenOnLoopback(Port, 4); }
    ~TSilentHost() { Close(); }

    // Whether a client is connected and waits: it has sent its greeting and not closed its side.
    bool ClientWaits() {
        pollfd pending{FSocket, POLLIN, 0};
        if (::poll(&pending, 1, static_cast<int>(std::chrono::milliseconds(Patient).count())) != 1)
            return false;
        FClient = ::accept4(FSocket, nullptr, nullptr, SOCK_CLOEXEC);
        if (FClient < 0) return false;
        char bytes[256];
        ssize_t got = 0;
        while ((got = ::recv(FClient, bytes, sizeof bytes, MSG_DONTWAIT)) > 0) {
        }
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    // The client's connection ends, and so does the listener: its open fails at once.
    void Close() {
        for (int* fd : {&FClient, &FSocket}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
    }

    int Port = 0;

private:
    int FSocket = -1;
    int FClient = -1;
};

// The encoders open side by side: encoder 3 opens while encoder 2 still waits for a host that does not
// answer (its limit is a minute), so that one encoder that does not answer delays the start by one limit
// at most, however many there are.
TEST_F(EncoderRegistryTest, EncodersOpenSideBySide) {
    WriteNewKeyFile(Home() / "link.key");
    TSilentHost silent;
    std::atomic<bool> sideBySide{false};
    std::thread watcher([&] {
        // Encoder 3 has opened (its folder's beep) while encoder 2's open still waits for its host.
        sideBySide = WaitFor([&] { return Two.Slot().Beeps == 1; }) && silent.ClientWaits();
        silent.Close();
    });
    Start("", "[Encoder2]\r\nEncoderHost=127.0.0.1:" + std::to_string(silent.Port) +
                  "\r\nEncoderKeyFile=link.key\r\nDeviceTimeoutSeconds=60\r\n[Encoder3]\r\nLibrary=libICDLL-"
                  "2.so\r\n" +
                  "AppPath=" + Two.Root.string() + "\r\n");
    watcher.join();
    EXPECT_TRUE(sideBySide);
    const std::vector<std::string> lines = DeviceLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(
        lines[1].rfind(
            "门锁发卡器 2: 主机 127.0.0.1:" + std::to_string(silent.Port) + "，端口 COM1，主机没有应答", 0),
        0u)
        << lines[1];
    EXPECT_EQ(lines[2], "门锁发卡器 3: 库 libICDLL-2.so，端口 COM1，已打开");
}

}  // namespace
