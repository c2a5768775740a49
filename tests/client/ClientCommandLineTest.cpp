#include "client/ClientCommandLine.h"

#include <gtest/gtest.h>

namespace {

using TArgs = std::vector<std::string>;

TArgs IssueArgs() {
    return {"issue",
            "--building",
            "1",
            "--floor",
            "2",
            "--room",
            "15",
            "--checkin",
            "2024-03-15 14:20",
            "--checkout",
            "2024-03-17 12:30:00"};
}

TArgs With(TArgs Args, const TArgs& More) {
    Args.insert(Args.end(), More.begin(), More.end());
    return Args;
}

}  // namespace

TEST(ClientCommandLine, IssueWithEveryOption) {
    const TClientCommand c =
        ParseClientCommandLine(With({"--host", "10.0.0.5", "--port", "9000"},
                                    With(IssueArgs(), {"--copy", "--keep", "true", "--register-id", "R-7",
                                                       "--guest", "张三", "--timeout", "5"})));
    EXPECT_EQ(c.Kind, TClientCommand::TKind::Issue);
    EXPECT_EQ(c.Host, "10.0.0.5");
    EXPECT_EQ(c.Port, 9000);
    EXPECT_EQ(c.TimeoutSeconds, 5);
    EXPECT_EQ(c.Issue.Building, "1");
    EXPECT_EQ(c.Issue.Floor, "2");
    EXPECT_EQ(c.Issue.Room, "15");
    EXPECT_EQ(c.Issue.CheckInDate, "2024-03-15");
    EXPECT_EQ(c.Issue.CheckInTime, "14:20");
    EXPECT_EQ(c.Issue.CheckOutDate, "2024-03-17");
    EXPECT_EQ(c.Issue.CheckOutTime, "12:30:00");
    EXPECT_TRUE(c.Issue.IsCopy);
    EXPECT_EQ(c.Issue.Keep, std::optional<bool>(true));
    EXPECT_EQ(c.Issue.RegisterId, "R-7");
    EXPECT_EQ(c.Issue.GuestName, "张三");
}

TEST(ClientCommandLine, DefaultsAndOtherCommands) {
    const TClientCommand issue = ParseClientCommandLine(IssueArgs());
    EXPECT_EQ(issue.Host, "127.0.0.1");
    EXPECT_EQ(issue.Port, 8886);
    EXPECT_FALSE(issue.Issue.IsCopy);
    EXPECT_FALSE(issue.Issue.Keep.has_value());

    EXPECT_EQ(ParseClientCommandLine({"read"}).Kind, TClientCommand::TKind::Read);
    EXPECT_EQ(ParseClientCommandLine({"erase", "--port", "1"}).Kind, TClientCommand::TKind::Erase);
    const TClientCommand send = ParseClientCommandLine({"send", "-"});
    EXPECT_EQ(send.Kind, TClientCommand::TKind::Send);
    EXPECT_EQ(send.SendFile, "-");
    EXPECT_EQ(ParseClientCommandLine({"read", "--help"}).Kind, TClientCommand::TKind::Help);
    EXPECT_EQ(ParseClientCommandLine({"--version"}).Kind, TClientCommand::TKind::Version);
    EXPECT_EQ(ParseClientCommandLine({"read", "--version"}).Kind, TClientCommand::TKind::Version);
}

TEST(ClientCommandLine, BadCommandLinesNameTheFault) {
    struct {
        TArgs Args;
        const char* Message;
    } cases[] = {
        {{}, "缺少命令（issue、read、erase 或 send）"},
        {{"print"}, "未知命令“print”"},
        {{"read", "--colour", "red"}, "未知选项“--colour”"},
        {{"read", "--port"}, "--port 后面要写一个值"},
        {{"--host", "--port", "80", "read"}, "--host 后面要写一个值"},
        {With(IssueArgs(), {"--guest"}), "--guest 后面要写一个值"},
        {With(IssueArgs(), {"--guest", "--copy"}), "--guest 后面要写一个值"},
        {{"--colour", "read"}, "未知选项“--colour”"},
        {{"read", "--port", "0"}, "--port 必须是 1 到 65535 之间的整数，不能是“0”"},
        {{"read", "--port", "80a"}, "--port 必须是 1 到 65535 之间的整数，不能是“80a”"},
        {{"read", "--timeout", "-1"}, "--timeout 必须是 1 到 86400 之间的整数，不能是“-1”"},
        {{"read", "extra"}, "多余的参数“extra”"},
        {{"send"}, "send 要有一个文件 FILE，或用 - 表示标准输入"},
        {{"read", "--copy"}, "--copy 只用于 issue 命令"},
        {{"erase", "--room", "1"}, "--room 只用于 issue 命令"},
        {{"issue", "--floor", "2", "--room", "15"}, "issue 命令要有 --building"},
        {With(IssueArgs(), {"--room", " "}), "issue 命令要有 --room"},
        {With(IssueArgs(), {"--keep", "yes"}), "--keep 必须是 true 或 false，不能是“yes”"},
        {With(IssueArgs(), {"--checkin", "2024-03-15"}),
         "--checkin 必须是 \"yyyy-mm-dd hh:mm[:ss]\" 形式的日期和时间，不能是“2024-03-15”"},
        {With(IssueArgs(), {"--checkin", "2024-02-30 10:00"}),
         "--checkin 必须是 \"yyyy-mm-dd hh:mm[:ss]\" 形式的日期和时间，不能是“2024-02-30 10:00”"},
        {With(IssueArgs(), {"--checkout", "14:20 2024-03-15"}),
         "--checkout 必须是 \"yyyy-mm-dd hh:mm[:ss]\" 形式的日期和时间，不能是“14:20 2024-03-15”"},
        {With(IssueArgs(), {"--checkout", "2024/03/17 12:00"}),
         "--checkout 必须是 \"yyyy-mm-dd hh:mm[:ss]\" 形式的日期和时间，不能是“2024/03/17 12:00”"},
        {With(IssueArgs(), {"--checkout", "2024-3-17 12:00"}),  // the server takes nothing looser either
         "--checkout 必须是 \"yyyy-mm-dd hh:mm[:ss]\" 形式的日期和时间，不能是“2024-3-17 12:00”"},
    };
    for (const auto& c : cases) {
        try {
            ParseClientCommandLine(c.Args);
            ADD_FAILURE() << "accepted: " << c.Message;
        } catch (const EUsageError& e) {
            EXPECT_EQ(std::string(e.what()), c.Message);
        }
    }
}
