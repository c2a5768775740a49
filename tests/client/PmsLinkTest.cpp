// The PMS side of the lock-record link, as keybridge-pms plays it, without a socket.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/PmsLink.h"

namespace {

const TDateTime Moment = EncodeDateTime(2025, 3, 7, 9, 5, 4, 0);

std::vector<std::string> Texts(const std::vector<TLockRecord>& Records) {
    std::vector<std::string> texts;
    for (const TLockRecord& record : Records) texts.push_back(RenderLockRecord(record));
    return texts;
}

TPmsStep From(TPmsLink& Link, const std::string& Text) {
    return Link.Received(ParseLockRecord(Text), Moment);
}

TEST(PmsLinkTest, UpOnlyAfterTheDescriptionAndItsLa) {
    TPmsLink link;
    EXPECT_EQ(Texts(link.Opened(Moment).Send), std::vector<std::string>{"LS|DA250307|TI090504|"});

    const TPmsStep early = From(link, "LA|");
    EXPECT_TRUE(early.Send.empty()) << "an LA without LD starts nothing";
    EXPECT_FALSE(early.Notes.empty());
    EXPECT_FALSE(link.Up());

    EXPECT_EQ(Texts(From(link, "LS|").Send), std::vector<std::string>{"LA|DA250307|TI090504|"})
        << "the lock system's own LS gets LA";
    EXPECT_TRUE(From(link, "LD|V#2.1|IFDL|").Send.empty());
    EXPECT_TRUE(From(link, "LR|RIKR|FLKCWS|").Notes.empty());
    EXPECT_FALSE(From(link, "LR|RIKZ|FLKC|XX|").Notes.empty()) << "an LR of another form is told";
    EXPECT_EQ(Texts(From(link, "LA|").Send), std::vector<std::string>{"LA|DA250307|TI090504|"});
    EXPECT_TRUE(link.Up());
    EXPECT_TRUE(link.Wants("KR"));
    EXPECT_FALSE(link.Wants("KZ"));

    const TPmsStep answer = From(link, "KA|ASOK|");
    ASSERT_EQ(answer.Data.size(), 1u);
    EXPECT_TRUE(answer.Send.empty());
    EXPECT_TRUE(From(link, "LA|").Send.empty()) << "an LA is not answered while the link is up";

    // A new description takes the link down until its LA.
    From(link, "LD|");
    EXPECT_FALSE(link.Up());
    EXPECT_FALSE(link.Wants("KR"));
    From(link, "LA|");
    EXPECT_TRUE(link.Up());
}

TEST(PmsLinkTest, TheEnd) {
    TPmsLink answered;
    answered.Opened(Moment);
    const TPmsStep end = From(answered, "LE|");
    EXPECT_EQ(Texts(end.Send), std::vector<std::string>{"LE|DA250307|TI090504|"});
    EXPECT_TRUE(end.Close);
    EXPECT_TRUE(answered.Ended());

    TPmsLink ending;
    ending.Opened(Moment);
    EXPECT_EQ(Texts(ending.End(Moment).Send), std::vector<std::string>{"LE|DA250307|TI090504|"});
    EXPECT_TRUE(ending.End(Moment).Send.empty()) << "one LE";
    EXPECT_TRUE(From(ending, "KA|ASOK|").Data.size() == 1) << "a late answer still counts";
    const TPmsStep closed = From(ending, "LE|");
    EXPECT_TRUE(closed.Send.empty());
    EXPECT_TRUE(closed.Close);
    EXPECT_TRUE(ending.Ended());
}

}  // namespace
