// The lock system's side of the lock-record link as pure state: the start, the alive check, the end, the
// records before the link is up, and answers that wait for the link. Time is given, never waited for.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire/LockLink.h"

namespace {

using namespace std::chrono_literals;

const TDateTime Moment = EncodeDateTime(2025, 3, 7, 9, 5, 4, 0);  // DA250307, TI090504
const std::string Stamp = "DA250307|TI090504|";

TLinkClock At(std::chrono::milliseconds Since) {
    return {std::chrono::steady_clock::time_point(Since), Moment};
}

std::vector<std::string> Texts(const std::vector<TLockRecord>& Records) {
    std::vector<std::string> texts;
    for (const TLockRecord& record : Records) texts.push_back(RenderLockRecord(record));
    return texts;
}

bool Logged(const TLinkStep& Step, const std::string& Part) {
    for (const std::string& line : Step.Log)
        if (line.find(Part) != std::string::npos) return true;
    return false;
}

// What this side sends when the PMS starts the link.
const std::vector<std::string> Description = {
    "LD|" + Stamp + "V#" KEYBRIDGE_VERSION "|IFDL|",
    "LR|RIKR|FLKCWSKTRNGDDTGNG#K#DATI|",
    "LR|RIKD|FLKCWSRNG#DATI|",
    "LR|RIKZ|FLASCTKCWSRNGAGDDTDATI|",
    "LR|RIKA|FLASCTKCWSG#DATI|",
    "LA|" + Stamp,
};

const TLockRecord Kr = ParseLockRecord("KR|KC1|WS01|KTN|RN215|GD250308|");

class LockLinkTest : public ::testing::Test {
protected:
    TLinkStep From(const std::string& Text, std::chrono::milliseconds When = 0ms) {
        return Link.Received(ParseLockRecord(Text), At(When));
    }

    // Opened and started by the PMS; the link is up at When.
    void StartUp(std::chrono::milliseconds When = 0ms) {
        Link.Opened(At(When));
        ASSERT_EQ(Texts(From("LS|" + Stamp, When).Send), Description);
        const TLinkStep up = From("LA|" + Stamp, When);
        ASSERT_TRUE(Link.Up());
        ASSERT_TRUE(up.Send.empty());
    }

    TLockLink Link;
};

TEST_F(LockLinkTest, ThePmsStartsTheLinkInTheDocumentedOrder) {
    const TLinkStep opened = Link.Opened(At(0ms));
    EXPECT_TRUE(opened.Send.empty());
    EXPECT_FALSE(Link.Up());

    const TLinkStep early = Link.Received(Kr, At(10ms));
    EXPECT_TRUE(early.Requests.empty());
    EXPECT_TRUE(early.Send.empty());
    EXPECT_TRUE(Logged(early, "门锁记录链路尚未建立，记录 KR 已忽略"));

    const TLinkStep described = From("LS|" + Stamp, 20ms);
    EXPECT_EQ(Texts(described.Send), Description);
    EXPECT_FALSE(described.LinkUp.has_value());
    EXPECT_TRUE(Link.Connected());
    EXPECT_FALSE(Link.Up());

    // Between the description and the PMS's LA, data records are still ignored.
    EXPECT_TRUE(Link.Received(Kr, At(30ms)).Requests.empty());

    const TLinkStep up = From("LA|" + Stamp, 40ms);
    EXPECT_TRUE(up.Send.empty()) << "an LA is not answered with an LA";
    EXPECT_EQ(up.LinkUp, true);
    EXPECT_TRUE(Link.Up());

    const TLinkStep request = Link.Received(Kr, At(50ms));
    ASSERT_EQ(request.Requests.size(), 1u);
    EXPECT_EQ(request.Requests[0].Room, "215");
    EXPECT_TRUE(request.Send.empty());
    EXPECT_TRUE(Logged(request, "收到记录: KR|KC1|WS01|KTN|RN215|GD250308|"));
}

TEST_F(LockLinkTest, EveryLaterLsStartsTheLinkAgain) {
    StartUp();
    const TLinkStep again = From("LS|" + Stamp, 1s);
    EXPECT_EQ(Texts(again.Send), Description);
    EXPECT_FALSE(Link.Up());
    EXPECT_FALSE(again.LinkUp.has_value()) << "a restart is no change of the link's state";
    EXPECT_TRUE(Link.Received(Kr, At(2s)).Requests.empty());
    const TLinkStep up = From("LA|", 3s);
    EXPECT_FALSE(up.LinkUp.has_value());
    EXPECT_TRUE(Link.Up());
    EXPECT_EQ(Link.Received(Kr, At(4s)).Requests.size(), 1u);
}

// A PMS that says nothing when the connection opens: this side listens 3 s, then sends LS itself.
TEST_F(LockLinkTest, ASilentPmsIsCalledAfterThreeSeconds) {
    Link.Opened(At(0ms));
    EXPECT_EQ(Link.NextTick(), At(3s).Steady);
    EXPECT_TRUE(Link.Tick(At(2999ms)).Send.empty());
    EXPECT_EQ(Texts(Link.Tick(At(3s)).Send), std::vector<std::string>{"LS|" + Stamp});
    EXPECT_TRUE(Link.Tick(At(3s)).Send.empty()) << "one LS, not one per tick";

    // The PMS answers the LS with LA: it still needs the description, and its LA to it brings the link up.
    EXPECT_EQ(Texts(From("LA|" + Stamp, 4s).Send), Description);
    EXPECT_EQ(From("LA|" + Stamp, 5s).LinkUp, true);
}

TEST_F(LockLinkTest, APmsThatNeverStartsIsLeftAfterItsLimit) {
    struct {
        const char* Case;
        std::vector<std::string> FromPms;  // at 1 s
        std::chrono::milliseconds GivesUpAt;
        const char* Why;
    } cases[] = {
        {"nothing at all", {}, 33s, "没有开始门锁记录链路"},
        {"data records only", {"KR|KC1|", "XX|"}, 33s, "没有开始门锁记录链路"},
        {"no LA to the description", {"LS|"}, 31s, "没有应答 LA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        TLockLink link;
        link.Opened(At(0ms));
        for (const std::string& text : c.FromPms) link.Received(ParseLockRecord(text), At(1s));
        link.Tick(At(3s));
        EXPECT_FALSE(link.Tick(At(c.GivesUpAt - 1ms)).Close);
        const TLinkStep gone = link.Tick(At(c.GivesUpAt));
        EXPECT_TRUE(gone.Close);
        EXPECT_TRUE(Logged(gone, c.Why));
        EXPECT_FALSE(gone.LinkUp.has_value()) << "the link was never up";
        EXPECT_FALSE(link.Connected());
        EXPECT_FALSE(link.NextTick().has_value());
    }
}

TEST_F(LockLinkTest, AliveCheckWhenTheLinkIsIdle) {
    StartUp();
    Link.Received(Kr, At(4min));  // traffic: the idle time starts again
    EXPECT_EQ(Link.NextTick(), At(9min).Steady);
    EXPECT_TRUE(Link.Tick(At(9min - 1ms)).Send.empty());
    EXPECT_EQ(Texts(Link.Tick(At(9min)).Send), std::vector<std::string>{"LS|" + Stamp});

    const TLinkStep alive = From("LA|", 9min + 5s);
    EXPECT_TRUE(alive.Send.empty()) << "the LA of the alive check is not answered";
    EXPECT_TRUE(Link.Up());
    EXPECT_EQ(Link.NextTick(), At(14min + 5s).Steady);

    // The next check goes unanswered: the link is down once the PMS's limit has passed.
    EXPECT_EQ(Link.Tick(At(14min + 5s)).Send.size(), 1u);
    EXPECT_FALSE(Link.Tick(At(14min + 35s - 1ms)).Close);
    const TLinkStep dead = Link.Tick(At(14min + 35s));
    EXPECT_TRUE(dead.Close);
    EXPECT_EQ(dead.LinkUp, false);
    EXPECT_TRUE(Logged(dead, "没有应答链路检查"));
    EXPECT_FALSE(Link.Up());
}

TEST_F(LockLinkTest, LinkEnd) {
    StartUp();
    const TLinkStep ended = From("LE|" + Stamp, 1s);
    EXPECT_EQ(Texts(ended.Send), std::vector<std::string>{"LE|" + Stamp});
    EXPECT_TRUE(ended.Close);
    EXPECT_EQ(ended.LinkUp, false);
    EXPECT_TRUE(Link.Closed(At(1s)).Log.empty()) << "the end was told once";

    // This side ends it: LE, then the PMS's LE closes it unanswered.
    StartUp(2s);
    const TLinkStep ending = Link.End(At(3s));
    EXPECT_EQ(Texts(ending.Send), std::vector<std::string>{"LE|" + Stamp});
    EXPECT_FALSE(ending.Close);
    EXPECT_TRUE(Link.Received(Kr, At(3s)).Requests.empty());
    const TLinkStep answered = From("LE|", 4s);
    EXPECT_TRUE(answered.Send.empty());
    EXPECT_TRUE(answered.Close);
    EXPECT_EQ(answered.LinkUp, false);

    // A PMS that does not answer LE is left after 2 s.
    StartUp(10s);
    Link.End(At(11s));
    EXPECT_FALSE(Link.Tick(At(13s - 1ms)).Close);
    EXPECT_TRUE(Link.Tick(At(13s)).Close);
}

// An answer whose link is down is kept and sent as soon as the next link is up, in order.
TEST_F(LockLinkTest, AnswersWaitForTheLink) {
    StartUp();
    TKeyRequest request = ReadKeyRequest(Kr);
    const TLinkStep sent = Link.Answer(AnswerTo(request, TAnswerStatus::Ok, "发卡成功"), At(1s));
    EXPECT_EQ(Texts(sent.Send), std::vector<std::string>{"KA|ASOK|CT发卡成功|KC1|WS01|" + Stamp});

    Link.Closed(At(2s));
    const TLinkStep held = Link.Answer(AnswerTo(request, TAnswerStatus::Ok, "first"), At(3s));
    EXPECT_TRUE(held.Send.empty());
    EXPECT_TRUE(Logged(held, "应答暂存"));
    Link.Answer(AnswerTo(request, TAnswerStatus::Retry, "second"), At(3s));
    EXPECT_EQ(Link.HeldAnswers(), 2u);

    Link.Opened(At(4s));
    EXPECT_EQ(Link.Received(ParseLockRecord("LS|"), At(5s)).Send.size(), Description.size())
        << "not before the PMS's LA";
    const TLinkStep up = From("LA|", 6s);
    EXPECT_EQ(Texts(up.Send), (std::vector<std::string>{"KA|ASOK|CTfirst|KC1|WS01|" + Stamp,
                                                        "KA|ASRY|CTsecond|KC1|WS01|" + Stamp}));
    EXPECT_EQ(Link.HeldAnswers(), 0u);
}

// What a failed write did not deliver: its answers go out first on the next link, its link records never.
TEST_F(LockLinkTest, AnswersOfAFailedWriteWaitAheadOfLaterOnes) {
    StartUp();
    TKeyRequest request = ReadKeyRequest(Kr);
    const TLinkStep lost = Link.Answer(AnswerTo(request, TAnswerStatus::Ok, "lost"), At(1s));
    Link.Closed(At(1s));
    Link.Answer(AnswerTo(request, TAnswerStatus::Ok, "later"), At(2s));
    std::vector<TLockRecord> unsent = lost.Send;
    unsent.push_back(ParseLockRecord("LA|" + Stamp));
    EXPECT_TRUE(Logged(Link.Unsent(unsent), "1 条应答没有送达"));
    EXPECT_TRUE(Link.Unsent({ParseLockRecord("LS|")}).Log.empty());
    EXPECT_EQ(Link.HeldAnswers(), 2u);

    Link.Opened(At(3s));
    From("LS|", 3s);
    EXPECT_EQ(Texts(From("LA|", 3s).Send), (std::vector<std::string>{"KA|ASOK|CTlost|KC1|WS01|" + Stamp,
                                                                     "KA|ASOK|CTlater|KC1|WS01|" + Stamp}));
}

TEST_F(LockLinkTest, HeldAnswersHaveALimit) {
    TLockLinkSettings settings;
    settings.MaxHeldAnswers = 2;
    TLockLink link(settings);
    TKeyRequest request = ReadKeyRequest(Kr);
    for (const char* text : {"a", "b", "c"}) {
        const TLinkStep step = link.Answer(AnswerTo(request, TAnswerStatus::Ok, text), At(0ms));
        EXPECT_EQ(Logged(step, "最早的一条已丢弃: KA|ASOK|CTa|"), std::string(text) == "c") << text;
    }
    EXPECT_EQ(link.HeldAnswers(), 2u);
}

TEST_F(LockLinkTest, RecordsOnAnActiveLink) {
    StartUp();
    struct {
        const char* Record;
        std::vector<std::string> Answer;  // sent at once; none: handed on or ignored
        bool HandedOn;
        const char* Logs;
    } cases[] = {
        {"KR|WS01|KTN|RN215|GD250308|",
         {"KA|ASUR|CT缺少字段 KC|WS01|" + Stamp},
         false,
         "无法执行: 缺少字段 KC"},
        {"KZ|KC2|WS01|XXy|", {}, true, "未使用的字段: XX"},
        {"KD|KC2|RN215|", {}, true, "收到记录: KD|KC2|RN215|"},
        {"KM|KC2|RN215|ROx|", {}, true, "未使用的字段: RN, RO"},
        {"GI|RN215|", {}, false, "不处理的记录 GI，已忽略"},
        {"LR|RIKR|FLKC|", {}, false, "不处理的记录 LR"},
        {"LA|", {}, false, "收到记录: LA|"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Record);
        const TLinkStep step = From(c.Record, 1s);
        EXPECT_EQ(Texts(step.Send), c.Answer);
        EXPECT_EQ(step.Requests.size(), c.HandedOn ? 1u : 0u);
        EXPECT_TRUE(Logged(step, c.Logs));
        EXPECT_TRUE(Link.Up());
    }
}

TEST_F(LockLinkTest, BytesAreFramedDecodedAndHandled) {
    TLockLinkSettings settings;
    settings.CodePage = TCodePage::Gbk;
    TLockLink link(settings);
    link.Opened(At(0ms));
    // In pieces: the start, an unreadable key record, a record with a control byte, stray bytes, and a key
    // request whose guest name is GBK.
    const std::string stream =
        "\x02LS|\x03"
        "\x02LA|\x03"
        "\x02KR|KC1|RN2\x03"
        "\x02KR|RN\x01|\x03"
        "\r\n"
        "\x02KR|KC1|KTN|RN215|GD250308|GN\xD5\xC5\x83\x7C|\x03";
    TLinkStep all;
    for (std::size_t at = 0; at < stream.size(); at += 5) {
        TLinkStep step = link.Receive(std::string_view(stream).substr(at, 5), At(1s));
        all.Send.insert(all.Send.end(), step.Send.begin(), step.Send.end());
        all.Log.insert(all.Log.end(), step.Log.begin(), step.Log.end());
        all.Requests.insert(all.Requests.end(), step.Requests.begin(), step.Requests.end());
    }
    ASSERT_EQ(all.Send.size(), Description.size() + 1);
    EXPECT_EQ(RenderLockRecord(all.Send.back()), "KA|ASUR|CT记录格式不对|KC1|" + Stamp);
    EXPECT_TRUE(Logged(all, "收到的记录无法读取"));
    EXPECT_TRUE(Logged(all, "控制字符 0x01"));
    EXPECT_TRUE(Logged(all, "记录之外的 2 个字节"));
    ASSERT_EQ(all.Requests.size(), 1u);
    EXPECT_EQ(all.Requests[0].GuestName, "张億");
    // One record's bytes, as the listener's framer hands them out.
    const TLinkStep unreadable = link.ReceivedRecordBytes("KD|KC1|\xFF", At(2s));
    EXPECT_TRUE(Logged(unreadable, "记录不是有效的 GBK 文本"));
    EXPECT_EQ(Texts(unreadable.Send), std::vector<std::string>{"KA|ASUR|CT记录格式不对|KC1|" + Stamp});
    // The fields of the record form in plain ASCII still tell the desk that the answer is its own.
    EXPECT_EQ(Texts(link.ReceivedRecordBytes("KD|KC1|WSA|RN\xFF\xFF|G#\xFF|", At(2s)).Send),
              std::vector<std::string>{"KA|ASUR|CT记录格式不对|KC1|WSA|" + Stamp});
    EXPECT_EQ(link.ReceivedRecordBytes("KZ|KC1|", At(2s)).Requests.size(), 1u);
    EXPECT_EQ(link.Wire({all.Send.back()}),
              "\x02KA|ASUR|CT\xBC\xC7\xC2\xBC\xB8\xF1\xCA\xBD\xB2\xBB\xB6\xD4|KC1|" + Stamp + "\x03");
}

}  // namespace
