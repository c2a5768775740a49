#include "member/MemberDeviceTool.h"

#include <set>
#include <utility>

#include "member/MemberFolder.h"
#include "member/MemberKindName.h"

namespace {

struct TMemberTool {
    using TState = TMemberState;
    static std::function<void(TState&)> Put(const TDeviceToolArguments& Args) {
        TMemberCard card;
        const std::vector<std::pair<std::string, std::string TMemberCard::*>> options = {
            {"--card-no", &TMemberCard::CardNo},
            {"--password", &TMemberCard::Password},
            {"--expire-date", &TMemberCard::ExpireDate},
            {"--guest", &TMemberCard::GuestName},
            {"--score", &TMemberCard::Score}};
        std::set<std::string> given;
        for (std::size_t i = 0; i < Args.Rest.size(); ++i) {
            const std::string& word = Args.Rest[i];
            auto option = options.begin();
            while (option != options.end() && option->first != word) ++option;
            if (option == options.end()) {
                throw TDeviceToolUsageError{
                    "未知参数“" + word +
                    "”，可用的有 --card-no、--password、--expire-date、--guest 或 --score"};
            }
            if (i + 1 == Args.Rest.size()) throw TDeviceToolUsageError{word + " 后面要写一个值"};
            if (!given.insert(word).second) throw TDeviceToolUsageError{word + " 写了两次"};
            card.*option->second = Args.Rest[++i];
        }
        return [card](TState& State) { State.Put(card); };
    }
    static void Take(TState& State) { State.Take(); }
};

}  // namespace

const TDeviceTool MemberDeviceTool = {
    .Kind = MemberKindName,
    .Section = "MemberOption",
    .Run = RunDeviceTool<TMemberTool>,
    .PutUsage =
        "[--card-no N] [--password P] [--expire-date D] [--guest NAME] [--score S]\n"
        "        一张存有这些文字（没写的为空）、还没有写过的卡\n",
    .Description =
        "会员卡设备在放在上面的卡上写卡、读卡和打印，没有卡时失败；show 列出最后一次打印在哪个卡号上\n"
        "印了什么。\n",
};
