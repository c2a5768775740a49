// The wire's NUL framing and the peer filter, without sockets.

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "host/PeerFilter.h"
#include "wire/MessageFramer.h"

namespace {

using TResult = TMessageFramer::TResult;

// Feeds Stream in pieces of Step bytes and collects every message until the framer needs more or gives up.
std::vector<std::string> Frame(const std::string& Stream, std::size_t Step, TResult& Last) {
    TMessageFramer framer;
    std::vector<std::string> messages;
    // Gives Last a value even when Stream is empty and the loop never runs.
    Last = TResult::NeedMore;
    // Stops feeding once the framer has given up. The last piece may be shorter than Step, since
    // substr stops at the end of the stream.
    for (std::size_t at = 0; at < Stream.size() && Last != TResult::TooLong; at += Step) {
        framer.Append(std::string_view(Stream).substr(at, Step));
        // One piece can complete several messages, so Next is called until it no longer says
        // Ready; Last then holds the reason it stopped.
        std::string message;
        while ((Last = framer.Next(message)) == TResult::Ready) messages.push_back(message);
    }
    return messages;
}

TEST(MessageFramerTest, SplittingTheStreamAnywhereGivesTheSameMessages) {
    // Holds an empty message, which must come out as one and not be skipped, and ends with an
    // unfinished one that must never come out.
    const std::string stream = FrameMessage("<Request type=\"ReadCard\"/>") + FrameMessage("") +
                               FrameMessage("<Request type=\"房间\"/>") + "<partial";
    const std::vector<std::string> expected = {"<Request type=\"ReadCard\"/>", "",
                                               "<Request type=\"房间\"/>"};
    // Runs from single bytes, which also split the Chinese characters, up to the whole stream in
    // one piece.
    for (std::size_t step = 1; step <= stream.size(); ++step) {
        TResult last;
        EXPECT_EQ(Frame(stream, step, last), expected) << "step " << step;
        EXPECT_EQ(last, TResult::NeedMore) << "step " << step;
    }
}

TEST(MessageFramerTest, BytesAfterTheNulWaitForTheNextMessage) {
    TMessageFramer framer;
    // The length is given because a plain literal would end at the NUL. Pending then counts the
    // three bytes of "sec" left after "first" is taken.
    framer.Append(std::string("first\0sec", 9));
    std::string message;
    ASSERT_EQ(framer.Next(message), TResult::Ready);
    EXPECT_EQ(message, "first");
    EXPECT_EQ(framer.Pending(), 3u);
    EXPECT_EQ(framer.Next(message), TResult::NeedMore);
    framer.Append(std::string("ond\0", 4));
    ASSERT_EQ(framer.Next(message), TResult::Ready);
    EXPECT_EQ(message, "second");
    EXPECT_EQ(framer.Pending(), 0u);
}

TEST(MessageFramerTest, AtMostTheLimitBeforeTheNul) {
    // Exactly MaxRequestLength bytes without a NUL must still wait, as the NUL may come next. One
    // byte more can no longer become a valid message and is refused without waiting for its end.
    struct {
        std::size_t Length;
        bool Nul;
        TResult Expected;
    } cases[] = {
        {MaxRequestLength, true, TResult::Ready},
        {MaxRequestLength, false, TResult::NeedMore},
        {MaxRequestLength + 1, false, TResult::TooLong},
        {MaxRequestLength + 1, true, TResult::TooLong},
    };
    for (const auto& c : cases) {
        // The small step lets the length pass the limit before the NUL arrives. The large one
        // delivers even the longest stream, limit + 1 bytes and a NUL, at once, so a NUL already
        // present must not make it acceptable.
        for (std::size_t step : {std::size_t{1000}, MaxRequestLength + 2}) {
            std::string stream(c.Length, 'x');
            if (c.Nul) stream += '\0';
            TResult last;
            const auto messages = Frame(stream, step, last);
            const std::string where = "length " + std::to_string(c.Length) + (c.Nul ? " + NUL" : "") +
                                      ", step " + std::to_string(step);
            // Frame reads on after a message, so Last is not Ready here even on success; the
            // message itself is the proof.
            if (c.Expected == TResult::Ready) {
                ASSERT_EQ(messages.size(), 1u) << where;
                EXPECT_EQ(messages[0].size(), c.Length) << where;
            } else {
                EXPECT_TRUE(messages.empty()) << where;
                EXPECT_EQ(last, c.Expected) << where;
            }
        }
    }
}

TEST(MessageFramerTest, FrameMessageEndsWithOneNul) {
    EXPECT_EQ(FrameMessage("<a/>"), std::string("<a/>\0", 5));
    EXPECT_EQ(FrameMessage(""), std::string(1, '\0'));
}

std::uint32_t Ip(const char* Text) {
    in_addr address{};
    if (inet_pton(AF_INET, Text, &address) != 1) throw std::invalid_argument(Text);
    return ntohl(address.s_addr);
}

TEST(PeerFilterTest, AddressesAndRanges) {
    struct {
        const char* List;
        const char* Peer;
        bool Allowed;
    } cases[] = {
        {"", "203.0.113.9", true},
        {"10.0.0.7,, ", "10.0.0.7", true},  // empty entries beside a real one do no harm
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.2", false},
        {"192.168.1.0/24, 10.0.0.7", "192.168.1.255", true},
        {"192.168.1.0/24, 10.0.0.7", "192.168.2.1", false},
        {"192.168.1.0/24, 10.0.0.7", "10.0.0.7", true},
        {"192.168.1.77/24", "192.168.1.3", true},  // host bits of a range do not matter
        {"0.0.0.0/0", "203.0.113.9", true},
        {"10.0.0.0/8", "11.0.0.1", false},
        {"10.1.2.3/32", "10.1.2.3", true},
        {"10.1.2.3/32", "10.1.2.4", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TPeerFilter(c.List).Allows(Ip(c.Peer)), c.Allowed) << c.List << " / " << c.Peer;
    }
}

// Separators and nothing else name no peer: such a list is refused, not read as "everyone".
TEST(PeerFilterTest, ListOfSeparatorsAloneIsRefused) {
    for (const char* list : {",", " , ", ",,", "\t,"}) {
        try {
            // The constructor must throw, so a bad list fails before any peer can be checked
            // against it.
            TPeerFilter filter(list);
            ADD_FAILURE() << "accepted: '" << list << "'";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find("中没有任何地址"), std::string::npos) << e.what();
        }
    }
}

TEST(PeerFilterTest, EntriesThatAreNotAddressesAreRefusedByName) {
    // One bad entry refuses the whole list, even after a good one such as 1.2.3.4. A blank does
    // not separate entries, so the last list is a single malformed entry. A prefix must be a
    // number no greater than 32, and the address needs all four parts.
    for (const char* list : {"localhost", "10.0.0.1/33", "10.0.0.1/", "10.0.0/8", "10.0.0.1/x",
                             "1.2.3.4, 256.1.1.1", "::1", "10.0.0.1 10.0.0.2"}) {
        try {
            TPeerFilter filter(list);
            ADD_FAILURE() << "accepted: " << list;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find("不是 IPv4 地址或 CIDR 网段"), std::string::npos)
                << e.what();
        }
    }
}

}  // namespace
