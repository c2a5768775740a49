// The encoder library's call contract as one suite, run against each way a program reaches an encoder:
// the virtual library linked in, the same library loaded at run time, and the library behind the encoder
// host over the link. The six calls, their result codes, their buffers, and each call reaching the
// encoder once (the virtual encoder's journal counts them).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "encoderhost/HostServer.h"
#include "icdll/CardData.h"
#include "icdll/ICDLL.h"
#include "icdll/IcdllLibrary.h"
#include "link/RemoteEncoder.h"
#include "tests/base/TempDir.h"
#include "tests/icdll/TempLockSystem.h"

namespace {

using namespace std::chrono_literals;

const std::string CardA = "00100201524031514202403171230";
const std::string CardB = "00300401024050112002405031100";

// One way to the encoder: the six calls, for as long as it lives.
class TEncoderUnderTest {
public:
    virtual ~TEncoderUnderTest() = default;
    TIcdllFunctions Functions;
};

class TLinkedLibrary : public TEncoderUnderTest {
public:
    TLinkedLibrary() {
        Functions = {OpenPort,
                     ClosePort,
                     [] { _beep(); },
                     IssueCard,
                     ReadCard,
                     CancelCard,
                     [] {
                         std::uint8_t text[ICDLL_BUFFER_SIZE] = {};
                         OpenPortProblem(text);
                         return GetBufferText(text);
                     }};
    }
};

class TLoadedLibrary : public TEncoderUnderTest {
public:
    TLoadedLibrary() { Functions = LoadIcdll(""); }
};

// The loaded library served by an encoder host in this process, on a port of its choice, and called over
// the link.
class TOverTheHost : public TEncoderUnderTest {
public:
    TOverTheHost() : FServer(LoadIcdll(""), Key(), THostLimits{}, [](const std::string&) {}) {
        FServer.Listen(0);
        FServing = std::thread([this] { FServer.Run(); });
        Functions =
            RemoteIcdll(std::make_shared<TRemoteEncoder>(Address(), Key(), std::chrono::milliseconds(20s)));
    }
    TEncoderHostAddress Address() const { return {"127.0.0.1", FServer.Port()}; }
    ~TOverTheHost() override {
        Functions = {};  // the client goes first
        FServer.Stop();
        FServing.join();
    }

    static const TEncoderKey& Key() {
        static const TEncoderKey key = [] {
            TEncoderKey k;
            for (std::size_t i = 0; i < k.Bytes.size(); ++i)
                k.Bytes[i] = static_cast<unsigned char>(i * 13 + 1);
            return k;
        }();
        return key;
    }

private:
    THostServer FServer;
    std::thread FServing;
};

struct TImplementation {
    const char* Name;
    std::unique_ptr<TEncoderUnderTest> (*Make)();
};

// An implementation as the cases' names show it (and CTest's, which would otherwise hold its address).
void PrintTo(const TImplementation& Implementation, std::ostream* Out) {
    *Out << Implementation.Name;
}

const TImplementation Implementations[] = {
    {"LinkedLibrary", [] { return std::unique_ptr<TEncoderUnderTest>(new TLinkedLibrary); }},
    {"LoadedLibrary", [] { return std::unique_ptr<TEncoderUnderTest>(new TLoadedLibrary); }},
    {"OverTheEncoderHost", [] { return std::unique_ptr<TEncoderUnderTest>(new TOverTheHost); }},
};

class EncoderContractTest : public ::testing::TestWithParam<TImplementation> {
protected:
    void SetUp() override {
        FEncoder = GetParam().Make();
        Calls = FEncoder->Functions;
    }
    void TearDown() override {
        Calls.ClosePort();
        Calls = {};
        FEncoder.reset();
    }

    std::uint8_t Open(const std::string& Path, std::int32_t Port = 0) {
        std::uint8_t buffer[ICDLL_BUFFER_SIZE] = {};
        PutBufferText(buffer, Path);
        return Calls.OpenPort(Port, buffer);
    }
    // The code, and the buffer as the library left it.
    std::pair<std::uint8_t, std::string> Issue(const std::string& Data) {
        std::uint8_t buffer[ICDLL_BUFFER_SIZE] = {};
        PutBufferText(buffer, Data);
        const std::uint8_t code = Calls.IssueCard(buffer, 0);
        return {code, GetBufferText(buffer)};
    }
    struct TRead {
        std::uint8_t Code;
        std::string Data;
        std::int32_t Number;
    };
    TRead Read(std::int32_t Capacity = 255) {
        std::uint8_t buffer[ICDLL_BUFFER_SIZE] = {};
        std::int32_t number = -1;
        const std::uint8_t code = Calls.ReadCard(buffer, Capacity, &number);
        return {code, GetBufferText(buffer), number};
    }
    std::string Root() const { return Encoder.Root.string(); }
    // How often the journal names Call.
    std::size_t Journaled(const std::string& Call) const {
        std::size_t count = 0;
        for (const std::string& line : TextLines(ReadFileBytes(Encoder.Root / "journal.txt")))
            count += line.find("|" + Call + "|") != std::string::npos;
        return count;
    }

    TTempLockSystem Encoder;
    TIcdllFunctions Calls;

private:
    std::unique_ptr<TEncoderUnderTest> FEncoder;
};

TEST_P(EncoderContractTest, OpenPortNeedsALockSystemFolderAndSaysWhy) {
    const std::filesystem::path plain = Encoder.Root / "plain";
    std::filesystem::create_directory(plain);
    EXPECT_EQ(Open(plain.string()), ICDLL_OPEN_BAD_PATH);
    EXPECT_NE(Calls.OpenProblem().find("不是锁系统的文件夹"), std::string::npos) << Calls.OpenProblem();
    EXPECT_EQ(Open(Root(), 8), ICDLL_SERIAL_ERROR);
    EXPECT_EQ(Calls.OpenProblem(), "发卡器没有端口 8（它有端口 0 到 7，即 COM1 到 COM8）");
    EXPECT_EQ(Open(Root()), ICDLL_OK);
    EXPECT_EQ(Calls.OpenProblem(), "");
    EXPECT_EQ(Journaled("OpenPort"), 2u);  // the folder's own: the second and the third
}

TEST_P(EncoderContractTest, CallsOnAPortThatIsNotOpenFailWithSerialError) {
    Encoder.Put(TCardKind::Guest, CardA);
    const auto expectClosed = [&] {
        EXPECT_EQ(Issue(CardB).first, ICDLL_SERIAL_ERROR);
        EXPECT_EQ(Read().Code, ICDLL_SERIAL_ERROR);
        EXPECT_EQ(Calls.CancelCard(), ICDLL_SERIAL_ERROR);
        Calls.Beep();
        EXPECT_EQ(Encoder.Slot().Data, CardA);
        EXPECT_EQ(Encoder.Slot().Beeps, 0);
    };
    expectClosed();
    ASSERT_EQ(Open(Root()), ICDLL_OK);
    Calls.ClosePort();
    expectClosed();
    ASSERT_EQ(Open(Root()), ICDLL_OK);
    EXPECT_EQ(Open(Root() + "/missing"), ICDLL_OPEN_BAD_PATH);  // a failed open leaves the port closed
    expectClosed();
}

// The answer of each card operation for each card on the encoder, and what it leaves there.
TEST_P(EncoderContractTest, EachCardGivesItsResultCodes) {
    const struct {
        TCardKind Card;
        std::uint8_t Issue, Read, Cancel;
    } rows[] = {
        {TCardKind::None, 1, 1, 1},    {TCardKind::Invalid, 2, 2, 2}, {TCardKind::Password, 3, 3, 3},
        {TCardKind::Foreign, 5, 5, 5}, {TCardKind::Staff, 6, 9, 6},   {TCardKind::Blank, 0, 7, 0},
        {TCardKind::Guest, 0, 0, 0},
    };
    ASSERT_EQ(Open(Root()), ICDLL_OK);
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(CardKindName(row.Card)));
        Encoder.Put(row.Card, CardA);
        const TCardSlot put = Encoder.Slot();

        EXPECT_EQ(Issue(CardB).first, row.Issue);
        TCardSlot expected = put;
        if (row.Issue == ICDLL_OK) expected.Card = TCardKind::Guest, expected.Data = CardB;
        EXPECT_EQ(Encoder.Slot(), expected);

        Encoder.Put(row.Card, CardA);
        const TRead read = Read();
        EXPECT_EQ(read.Code, row.Read);
        EXPECT_EQ(read.Data, row.Card == TCardKind::Guest ? CardA : "");
        EXPECT_EQ(read.Number, Encoder.Slot().Serial);
        EXPECT_EQ(read.Number != 0, row.Card != TCardKind::None);

        Encoder.Put(row.Card, CardA);
        const TCardSlot beforeCancel = Encoder.Slot();
        EXPECT_EQ(Calls.CancelCard(), row.Cancel);
        expected = beforeCancel;
        if (row.Cancel == ICDLL_OK) expected.Card = TCardKind::Blank, expected.Data.clear();
        EXPECT_EQ(Encoder.Slot(), expected);
    }
}

// What the buffers carry back: the card data as written, the card read within the capacity, its serial.
TEST_P(EncoderContractTest, BuffersCarryTheCardBack) {
    Encoder.Put(TCardKind::Blank);
    const std::int32_t serial = Encoder.Slot().Serial;
    ASSERT_EQ(Open(Root()), ICDLL_OK);
    const auto [code, left] = Issue(CardA);
    EXPECT_EQ(code, ICDLL_OK);
    EXPECT_EQ(left, CardA);
    EXPECT_EQ(CardData::CardNumber(left), 20152403151420);
    const TRead read = Read();
    EXPECT_EQ(read.Code, ICDLL_OK);
    EXPECT_EQ(read.Data, CardA);
    EXPECT_EQ(read.Number, serial);
    EXPECT_EQ(Read(10).Data, CardA.substr(0, 10));  // the capacity bounds the text
    EXPECT_EQ(Read(0).Data, "");
    // Card data that no card holds is not written.
    EXPECT_NE(Issue(CardA.substr(1)).first, ICDLL_OK);
    EXPECT_EQ(Encoder.Slot().Data, CardA);
}

// Every call reaches the encoder once, whichever way it goes.
TEST_P(EncoderContractTest, EachCallReachesTheEncoderOnce) {
    Encoder.Put(TCardKind::Blank);
    ASSERT_EQ(Open(Root()), ICDLL_OK);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Issue(CardA).first, ICDLL_OK);
        EXPECT_EQ(Read().Code, ICDLL_OK);
        EXPECT_EQ(Calls.CancelCard(), ICDLL_OK);
        Calls.Beep();
    }
    Calls.ClosePort();
    EXPECT_EQ(Journaled("OpenPort"), 1u);
    EXPECT_EQ(Journaled("IssueCard"), 3u);
    EXPECT_EQ(Journaled("ReadCard"), 3u);
    EXPECT_EQ(Journaled("CancelCard"), 3u);
    EXPECT_EQ(Journaled("_beep"), 3u);
    EXPECT_EQ(Journaled("ClosePort"), 1u);
    EXPECT_EQ(Encoder.Slot().Beeps, 3);
}

// Over the host, a call whose answer is lost (the encoder holds it past the limit) fails now and is never
// sent again; what became of it is asked for, and it comes with the card data the encoder left.
TEST(EncoderHostContractTest, ALostAnswerIsNeverSentAgainAndItsOutcomeComesLater) {
    TTempLockSystem encoder;
    encoder.Put(TCardKind::Blank);
    TOverTheHost host;
    TRemoteEncoder::TNotes notes;
    std::vector<std::string> lines;
    std::mutex mutex;
    notes.Trouble = [&](const std::string& Line) {
        const std::lock_guard lock(mutex);
        lines.push_back(Line);
    };
    notes.AskInterval = 50ms;
    TRemoteEncoder client(host.Address(), TOverTheHost::Key(), 500ms, notes);
    Link::TCallRequest open{.Call = Link::TCall::OpenPort};
    PutBufferText(open.Buffer.data(), encoder.Root.string());
    ASSERT_EQ(client.Call(open).value_or(Link::TCallAnswer{.Result = 99}).Result, ICDLL_OK);

    encoder.Folder().UpdateSettings([](TEncoderSettings& s) { s.HoldMs = 1500; });
    Link::TCallRequest issue{.Call = Link::TCall::IssueCard};
    PutBufferText(issue.Buffer.data(), CardA);
    std::shared_ptr<TLostCall> lost;
    EXPECT_FALSE(client.Call(issue, &lost));
    ASSERT_TRUE(lost);
    std::promise<TLostOutcome> known;
    lost->WhenKnown([&](const TLostOutcome& Outcome) { known.set_value(Outcome); });
    auto outcome = known.get_future();
    ASSERT_EQ(outcome.wait_for(30s), std::future_status::ready);
    const TLostOutcome got = outcome.get();
    EXPECT_EQ(got.Kind, TLostOutcome::Executed);
    EXPECT_EQ(got.Answer.Result, ICDLL_OK);
    EXPECT_EQ(GetBufferText(got.Answer.Buffer.data()), CardA);
    encoder.Folder().UpdateSettings([](TEncoderSettings& s) { s.HoldMs = 0; });

    const auto read = client.Call({.Call = Link::TCall::ReadCard, .Number = 255});
    ASSERT_TRUE(read);
    EXPECT_EQ(GetBufferText(read->Buffer.data()), CardA);
    std::size_t issued = 0;
    for (const std::string& line : TextLines(ReadFileBytes(encoder.Root / "journal.txt")))
        issued += line.find("|IssueCard|") != std::string::npos;
    EXPECT_EQ(issued, 1u);
    const std::lock_guard lock(mutex);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.find("没有应答 IssueCard，不重发") != std::string::npos;
                            }),
              1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.find("答复了之前没有应答的 IssueCard：已经执行，结果 0") !=
                                       std::string::npos;
                            }),
              1);
    client.Call({.Call = Link::TCall::ClosePort});
}

INSTANTIATE_TEST_SUITE_P(Encoders, EncoderContractTest, ::testing::ValuesIn(Implementations),
                         [](const ::testing::TestParamInfo<TImplementation>& Info) {
                             return Info.param.Name;
                         });

}  // namespace
