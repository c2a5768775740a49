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
                    "“" + word + "”不是 FIELD=VALUE 的形式，或 FIELD 不是客人资料的字段（RoomNo、" +
                    "EnterTime、IdCardTypeID、IdCardNo、Name、Nationality、GenderID、" +
                    "SalutationID、CountryCode、ProvinceCode、Address、Birthday）"};
            }
            if (!given.insert(name).second) throw TDeviceToolUsageError{name + " 写了两次"};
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
        "        一份客人资料；FIELD 是 RoomNo、EnterTime、IdCardTypeID、IdCardNo、Name、Nationality、\n"
        "        GenderID、SalutationID、CountryCode、ProvinceCode、Address 或 Birthday（没写的为空）\n",
    .Description = "公安设备读取当前的客人资料，没有时失败。\n",
};
