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
                    "unknown argument '" + word +
                    "'; use --card-no, --password, --expire-date, --guest or --score"};
            }
            if (i + 1 == Args.Rest.size()) throw TDeviceToolUsageError{word + " needs a value"};
            if (!given.insert(word).second) throw TDeviceToolUsageError{word + " is given twice"};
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
        "        a card holding these texts (one left out is empty), never written\n",
    .Description =
        "The member-card device writes, reads and prints on the card on it, and fails without a card; show\n"
        "lists what the last print put on which card number.\n",
};
