// The encoder link without sockets: the key file, the meeting, sealed messages, the call messages and the
// host address.

#include <gtest/gtest.h>

#include "link/EncoderKey.h"
#include "link/LinkCalls.h"
#include "link/LinkSession.h"
#include "link/RemoteEncoder.h"
#include "tests/base/TempDir.h"

namespace {

TEncoderKey RandomKey(unsigned char Seed) {
    TEncoderKey key;
    for (std::size_t i = 0; i < key.Bytes.size(); ++i)
        key.Bytes[i] = static_cast<unsigned char>(Seed * 31 + i);
    return key;
}

struct TMet {
    Link::TSession Client, Host;
};

// A whole meeting between a client with ClientKey and a host with HostKey; nothing when either side
// refuses.
std::optional<TMet> Meet(const TEncoderKey& ClientKey, const TEncoderKey& HostKey) {
    Link::TClientHandshake client(ClientKey);
    std::string run;
    Link::THostHandshake host(HostKey, Link::NewRun());
    const std::optional<std::string> reply = host.Reply(client.Hello());
    if (!reply) return std::nullopt;
    std::string proof;
    std::optional<Link::TSession> clientSession = client.Finish(*reply, proof, run);
    if (!clientSession) return std::nullopt;
    std::optional<Link::TSession> hostSession = host.Finish(proof);
    if (!hostSession) return std::nullopt;
    return TMet{*clientSession, *hostSession};
}

std::string SealedOf(const std::string& Frame) {
    return Frame.substr(Link::FrameHeaderSize);
}

TEST(LinkSessionTest, KeyHoldersMeetAndTalkBothWays) {
    std::optional<TMet> met = Meet(RandomKey(1), RandomKey(1));
    ASSERT_TRUE(met);
    for (const std::string& text :
         {std::string("first"), std::string("second"), std::string(Link::MaxMessage, 'x')}) {
        const std::string frame = met->Client.Send.Seal(text);
        const unsigned char* header = reinterpret_cast<const unsigned char*>(frame.data());
        EXPECT_EQ(Link::SealedLength(header), frame.size() - Link::FrameHeaderSize);
        std::string out;
        ASSERT_TRUE(met->Host.Receive.Open(SealedOf(frame), out));
        EXPECT_EQ(out, text);
        ASSERT_TRUE(
            met->Client.Receive.Open(SealedOf(met->Host.Send.Seal("re: " + text.substr(0, 10))), out));
        EXPECT_EQ(out, "re: " + text.substr(0, 10));
    }
}

TEST(LinkSessionTest, AWrongKeyIsRefusedByBothSides) {
    const TEncoderKey mine = RandomKey(1), other = RandomKey(2);
    std::string run;
    // The client checks the host's proof first, and has no proof to send.
    Link::TClientHandshake client(mine);
    Link::THostHandshake stranger(other, Link::NewRun());
    std::string proof;
    EXPECT_FALSE(client.Finish(*stranger.Reply(client.Hello()), proof, run));
    EXPECT_TRUE(proof.empty());
    // A host refuses any proof that is not made with its key for this meeting: one made with another key
    // in a meeting of its own, zeros, nothing.
    Link::TClientHandshake forger(other);
    Link::THostHandshake otherHost(other, Link::NewRun());
    std::string forged;
    ASSERT_TRUE(forger.Finish(*otherHost.Reply(forger.Hello()), forged, run));
    Link::THostHandshake host(mine, Link::NewRun());
    ASSERT_TRUE(host.Reply(forger.Hello()));
    EXPECT_FALSE(host.Finish(forged));
    EXPECT_FALSE(host.Finish(std::string(Link::ProofSize, '\0')));
    EXPECT_FALSE(host.Finish(""));
}

TEST(LinkSessionTest, ARecordedMeetingPlayedAgainIsRefused) {
    const TEncoderKey key = RandomKey(3);
    std::string run;
    Link::TClientHandshake client(key);
    Link::THostHandshake first(key, Link::NewRun());
    std::string proof;
    ASSERT_TRUE(client.Finish(*first.Reply(client.Hello()), proof, run));
    ASSERT_TRUE(first.Finish(proof));
    // The same hello and proof to a host later: its own random value differs, so the proof does not fit.
    Link::THostHandshake later(key, Link::NewRun());
    ASSERT_TRUE(later.Reply(client.Hello()));
    EXPECT_FALSE(later.Finish(proof));
    // A host never finishes a meeting it has not replied to.
    Link::THostHandshake fresh(key, Link::NewRun());
    EXPECT_FALSE(fresh.Finish(proof));
}

TEST(LinkSessionTest, TheHostsRunComesThroughAndCannotBeChanged) {
    const TEncoderKey key = RandomKey(6);
    const std::string hostRun = Link::NewRun();
    EXPECT_EQ(hostRun.size(), Link::RunSize);
    EXPECT_NE(hostRun, Link::NewRun());
    Link::TClientHandshake client(key);
    Link::THostHandshake host(key, hostRun);
    const std::string reply = *host.Reply(client.Hello());
    std::string proof, run;
    std::string changed = reply;
    changed[5 + Link::RandomSize] ^= 0x01;  // the run's first byte
    EXPECT_FALSE(client.Finish(changed, proof, run));
    ASSERT_TRUE(client.Finish(reply, proof, run));
    EXPECT_EQ(run, hostRun);
}

TEST(LinkSessionTest, NotAHelloGetsNoReply) {
    Link::THostHandshake host(RandomKey(4), Link::NewRun());
    Link::TClientHandshake client(RandomKey(4));
    std::string wrongVersion = client.Hello();
    wrongVersion[4] = 1;
    for (const std::string& hello :
         {std::string(), std::string(Link::HelloSize, 'G'), wrongVersion, client.Hello().substr(1),
          client.Hello() + "x", std::string("GET / HTTP/1.1\r\nHost: x\r\n\r\n")})
        EXPECT_FALSE(host.Reply(hello)) << hello.size();
}

// A hello or reply of another version of the link says which; this version's, or what is not the link's,
// names none. The refusal that a host sends tells its own.
TEST(LinkSessionTest, AnotherVersionIsToldApart) {
    Link::TClientHandshake client(RandomKey(7));
    std::string older = client.Hello();
    older[4] = 1;
    EXPECT_EQ(Link::OtherVersion(older), 1);
    older[4] = 3;
    EXPECT_EQ(Link::OtherVersion(older.substr(0, Link::VersionSize)), 3);
    for (const std::string& start : {client.Hello(), std::string("GET / HTTP/1.1"), std::string("KBE")})
        EXPECT_FALSE(Link::OtherVersion(start)) << start;
    EXPECT_EQ(Link::VersionRefusal().size(), Link::VersionSize);
    EXPECT_FALSE(Link::OtherVersion(Link::VersionRefusal()));  // the same version: no refusal
    EXPECT_EQ(Link::VersionRefusal(), client.Hello().substr(0, Link::VersionSize));
}

TEST(LinkSessionTest, ChangedDroppedReorderedReplayedOrReflectedMessagesFailToOpen) {
    std::optional<TMet> met = Meet(RandomKey(5), RandomKey(5));
    ASSERT_TRUE(met);
    const std::string one = SealedOf(met->Client.Send.Seal("one"));
    const std::string two = SealedOf(met->Client.Send.Seal("two"));
    const std::string three = SealedOf(met->Client.Send.Seal("three"));
    std::string out;
    // Each byte flipped in turn.
    for (std::size_t i = 0; i < one.size(); ++i) {
        std::string changed = one;
        changed[i] = static_cast<char>(changed[i] ^ 0x01);
        EXPECT_FALSE(met->Host.Receive.Open(changed, out)) << "byte " << i;
    }
    EXPECT_FALSE(met->Host.Receive.Open(two, out));  // the first dropped, or the two reordered
    EXPECT_FALSE(met->Host.Receive.Open(one.substr(0, one.size() - 1), out));
    ASSERT_TRUE(met->Host.Receive.Open(one, out));
    EXPECT_EQ(out, "one");
    EXPECT_FALSE(met->Host.Receive.Open(one, out));  // played again
    // A client's own message sent back to it as the host's.
    EXPECT_FALSE(met->Client.Receive.Open(two, out));
    ASSERT_TRUE(met->Host.Receive.Open(two, out));
    ASSERT_TRUE(met->Host.Receive.Open(three, out));
    EXPECT_EQ(out, "three");
    // A message of another session with the same key.
    std::optional<TMet> other = Meet(RandomKey(5), RandomKey(5));
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->Host.Receive.Open(one, out));
}

TEST(LinkSessionTest, FrameLengthsOutsideTheLimitsAreNotFrames) {
    const auto length = [](unsigned High, unsigned Low) {
        const unsigned char header[2] = {static_cast<unsigned char>(High), static_cast<unsigned char>(Low)};
        return Link::SealedLength(header);
    };
    EXPECT_EQ(length(0, 0), 0u);
    EXPECT_EQ(length(0, Link::SealOverhead - 1), 0u);
    EXPECT_EQ(length(0, Link::SealOverhead), Link::SealOverhead);
    EXPECT_EQ(length(Link::MaxSealed >> 8, Link::MaxSealed & 0xFF), Link::MaxSealed);
    EXPECT_EQ(length((Link::MaxSealed + 1) >> 8, (Link::MaxSealed + 1) & 0xFF), 0u);
    EXPECT_EQ(length(0xFF, 0xFF), 0u);
}

TEST(LinkCallsTest, RequestsAndAnswersKeepEveryField) {
    const Link::TClientId client = Link::NewClientId();
    EXPECT_NE(client, Link::NewClientId());
    for (Link::TCall call :
         {Link::TCall::OpenPort, Link::TCall::ClosePort, Link::TCall::Beep, Link::TCall::IssueCard,
          Link::TCall::ReadCard, Link::TCall::CancelCard, Link::TCall::Outcome}) {
        Link::TRequestMessage request{
            .Client = client, .Id = 0x0102030405060708, .StartBy = 0xF0E0D0C0B0A09080};
        request.Request = {.Call = call, .Number = call == Link::TCall::ReadCard ? 255 : -7};
        for (std::size_t i = 0; i < request.Request.Buffer.size(); ++i)
            request.Request.Buffer[i] = static_cast<std::uint8_t>(i * 7);
        const std::optional<Link::TRequestMessage> back = Link::DecodeRequest(Link::Encode(request));
        ASSERT_TRUE(back) << Link::CallName(call);
        EXPECT_EQ(back->Client, client);
        EXPECT_EQ(back->Id, request.Id);
        EXPECT_EQ(back->StartBy, request.StartBy);
        EXPECT_EQ(back->Request.Call, call);
        EXPECT_EQ(back->Request.Number, request.Request.Number);
        EXPECT_EQ(back->Request.Buffer, request.Request.Buffer);

        const Link::TCall inner = call == Link::TCall::Outcome ? Link::TCall::IssueCard : call;
        for (Link::TStatus status : {Link::TStatus::Executed, Link::TStatus::NotExecuted,
                                     Link::TStatus::UnderWay, Link::TStatus::Forgotten}) {
            Link::TAnswerMessage answer{.Call = call, .Id = 0x8877665544332211, .Status = status};
            answer.Answer = {.Call = inner, .Result = 9, .Number = -123456789};
            answer.Answer.Buffer[0] = 29;
            answer.Answer.Buffer[255] = 0xFF;
            const std::optional<Link::TAnswerMessage> got =
                Link::DecodeAnswer(Link::Encode(answer), call, answer.Id);
            // Only a question about a call hears that it is under way or forgotten.
            const bool possible = call == Link::TCall::Outcome || status <= Link::TStatus::NotExecuted;
            ASSERT_EQ(got.has_value(), possible) << Link::CallName(call) << " " << int(status);
            if (!got) continue;
            EXPECT_EQ(got->Status, status);
            EXPECT_EQ(got->Answer.Call, inner);
            EXPECT_EQ(got->Answer.Result, 9);
            EXPECT_EQ(got->Answer.Number, -123456789);
            EXPECT_EQ(got->Answer.Buffer, answer.Answer.Buffer);
        }
    }
}

TEST(LinkCallsTest, WhatIsNotACallOrItsAnswerIsRefused) {
    const std::string read = Link::Encode(Link::TRequestMessage{
        .Id = 1, .Request = Link::TCallRequest{.Call = Link::TCall::ReadCard, .Number = 255}});
    const std::size_t number = 1 + 16 + 8 + 8;  // where the 32-bit number starts
    std::string unknown = read, zero = read, tooLarge = read, negative = read;
    unknown[0] = 8;
    zero[0] = 0;
    tooLarge[number] = 0;  // capacity 256: one byte past the buffer
    tooLarge[number + 1] = 1;
    negative[number + 3] = static_cast<char>(0x80);
    for (const std::string& message :
         {std::string(), read.substr(1), read + "x", unknown, zero, tooLarge, negative})
        EXPECT_FALSE(Link::DecodeRequest(message)) << message.size();

    Link::TAnswerMessage issued{.Call = Link::TCall::IssueCard, .Id = 5};
    issued.Answer.Call = Link::TCall::IssueCard;
    const std::string answer = Link::Encode(issued);
    EXPECT_TRUE(Link::DecodeAnswer(answer, Link::TCall::IssueCard, 5));
    EXPECT_FALSE(Link::DecodeAnswer(answer, Link::TCall::ReadCard, 5));   // an answer to another call
    EXPECT_FALSE(Link::DecodeAnswer(answer, Link::TCall::IssueCard, 4));  // or to another request
    EXPECT_FALSE(Link::DecodeAnswer(answer.substr(1), Link::TCall::IssueCard, 5));
    std::string status = answer, inner = answer, mixed = answer;
    status[9] = 4;                                           // no such status
    inner[10] = static_cast<char>(Link::TCall::Outcome);     // a question is no call's answer
    mixed[10] = static_cast<char>(Link::TCall::CancelCard);  // the answer of another call inside
    for (const std::string& message : {status, inner, mixed})
        EXPECT_FALSE(Link::DecodeAnswer(message, Link::TCall::IssueCard, 5));
}

// Why a call failed travels in its buffer, cut where a character begins.
TEST(LinkCallsTest, WhyTravelsWhole) {
    Link::TBuffer buffer{};
    Link::PutWhy(buffer, "端口已由 127.0.0.1:4711 打开");
    EXPECT_EQ(Link::GetWhy(buffer), "端口已由 127.0.0.1:4711 打开");
    std::string longer;
    for (int i = 0; i < 100; ++i) longer += "端";  // 300 bytes
    Link::PutWhy(buffer, "x" + longer);
    EXPECT_EQ(Link::GetWhy(buffer), "x" + longer.substr(0, 252));
}

TEST(EncoderHostAddressTest, HostAndPortAreRead) {
    const struct {
        const char* Text;
        const char* Host;
        int Port;  // 0: not an address
    } cases[] = {
        {"desk1", "desk1", DefaultEncoderHostPort},
        {"desk1:9000", "desk1", 9000},
        {"192.168.1.20", "192.168.1.20", DefaultEncoderHostPort},
        {"192.168.1.20:1", "192.168.1.20", 1},
        {"[::1]:8891", "::1", 8891},
        {"[fe80::1]", "fe80::1", DefaultEncoderHostPort},
        {"::1", "::1", DefaultEncoderHostPort},
        {"", nullptr, 0},
        {"desk1:", nullptr, 0},
        {"desk1:0", nullptr, 0},
        {"desk1:65536", nullptr, 0},
        {"desk1:12a", nullptr, 0},
        {"desk1:-5", nullptr, 0},
        {":8890", nullptr, 0},
        {"[::1", nullptr, 0},
        {"[::1]8890", nullptr, 0},
        {"[]:8890", nullptr, 0},
        {"desk 1", nullptr, 0},
    };
    for (const auto& c : cases) {
        const std::optional<TEncoderHostAddress> address = ParseEncoderHost(c.Text);
        ASSERT_EQ(address.has_value(), c.Port != 0) << c.Text;
        if (!address) continue;
        EXPECT_EQ(address->Host, c.Host) << c.Text;
        EXPECT_EQ(address->Port, c.Port) << c.Text;
    }
    EXPECT_EQ(ParseEncoderHost("[::1]:8891")->Text(), "[::1]:8891");
    EXPECT_EQ(ParseEncoderHost("desk1")->Text(), "desk1:8890");
}

// Its privacy (the file's permissions): EncoderKeyPosixTest.cpp.
TEST(EncoderKeyTest, ANewKeyIsRandomAndNeverReplaced) {
    TTempDir dir;
    const std::filesystem::path file = dir.Path() / "link.key", second = dir.Path() / "second.key";
    WriteNewKeyFile(file);
    WriteNewKeyFile(second);
    const std::string text = ReadFileBytes(file);
    EXPECT_EQ(text.size(), 65u);
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), 64u);
    EXPECT_NE(ReadKeyFile(file).Bytes, ReadKeyFile(second).Bytes);

    EXPECT_THROW(WriteNewKeyFile(file), std::runtime_error);
    EXPECT_EQ(ReadFileBytes(file), text);
    // The key read back is the one written, with blanks around it or not.
    WriteFileBytes(second, "  " + text.substr(0, 64) + "\r\n");
    EXPECT_EQ(ReadKeyFile(second).Bytes, ReadKeyFile(file).Bytes);
}

TEST(EncoderKeyTest, WhatIsNotAKeyIsRefusedWithoutShowingIt) {
    TTempDir dir;
    const std::filesystem::path file = dir.Path() / "bad.key";
    WriteFileBytes(file, "");
    std::filesystem::permissions(file,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const std::string secretish = std::string(63, 'a') + "z";
    for (const std::string& contents : {std::string(), std::string(62, 'a'), std::string(66, 'a'), secretish,
                                        std::string(32, 'a') + " " + std::string(32, 'a')}) {
        WriteFileBytes(file, contents);
        try {
            ReadKeyFile(file);
            ADD_FAILURE() << "read as a key: " << contents;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
            if (contents.size() >= 8) {
                EXPECT_EQ(std::string(e.what()).find(contents.substr(0, 8)), std::string::npos);
            }
        }
    }
    EXPECT_THROW(ReadKeyFile(dir.Path() / "missing.key"), std::runtime_error);
    EXPECT_THROW(ReadKeyFile(dir.Path()), std::runtime_error);
    EXPECT_EQ(KeyFileInHome("/home/kb", "link.key"), std::filesystem::path("/home/kb/link.key"));
    EXPECT_EQ(KeyFileInHome("/home/kb", "/etc/k/link.key"), std::filesystem::path("/etc/k/link.key"));
    EXPECT_EQ(KeyFileInHome("/home/kb", ""), std::filesystem::path());
}

}  // namespace
