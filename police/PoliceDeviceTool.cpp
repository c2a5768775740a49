#include "police/PoliceDeviceTool.h"

#include <set>

#include "police/PoliceFolder.h"
#include "police/PoliceKindName.h"

namespace {

struct TPoliceTool {
    using TState = TPoliceState;
    static std::function<void(TState&)> Put(const TDeviceToolArguments& Args) {
        TGuest guest;
        std::set<std::string> given;
        for (const std::string& word : Args.Rest) {
            const auto equals = word.find('=');
            const std::string name = word.substr(0, equals);
            auto field = GuestFields.begin();
            while (field != GuestFields.end() && field->Name != name) ++field;
            if (equals == std::string::npos || field == GuestFields.end()) {
                throw TDeviceToolUsageError{
                    "'" + word + "' is not FIELD=VALUE with a field of the guest record (RoomNo, " +
                    "EnterTime, IdCardTypeID, IdCardNo, Name, Nationality, GenderID, " +
                    "SalutationID, CountryCode, ProvinceCode, Address, Birthday)"};
            }
            if (!given.insert(name).second) throw TDeviceToolUsageError{name + " is given twice"};
            guest.*field->Member = word.substr(equals + 1);
        }
        return [guest](TState& State) { State.Guest = guest; };
    }
    static void Take(TState& State) { State.Guest.reset(); }
};

}  // namespace

const TDeviceTool PoliceDeviceTool = {
    .Kind = PoliceKindName,
    .Section = "PoliceOption",
    .Run = RunDeviceTool<TPoliceTool>,
    .PutUsage =
        "[FIELD=VALUE]...\n"
        "        a guest record; FIELD is RoomNo, EnterTime, IdCardTypeID, IdCardNo, Name, Nationality,\n"
        "        GenderID, SalutationID, CountryCode, ProvinceCode, Address or Birthday (one left out is "
        "empty)\n",
    .Description = "The police device reads the current guest record; it fails without one.\n",
};
