#include "police/PoliceInterface.h"

#include "host/FolderKind.h"
#include "police/PoliceFolder.h"
#include "police/PoliceKindName.h"
#include "police/PoliceMessageHandlerUnit.h"
#include "police/VirtualPolice.h"

namespace {

// The virtual device over the folder of [PoliceOption] Folder; none when that is not set.
constexpr TFolderKind<TBasePolice, TVirtualPolice, TPoliceFolder> Police{
    .Number = PoliceKindName.Number,
    .Slot = PoliceDevice,
    .Section = PoliceFolderDialog.Section,
    .DeviceName = "身份证阅读器"};

// The Test action: the reader's current record as its Guest element, texts as they are, in a plain box;
// or a note that it has none.
TKindTest TestPolice() {
    if (PoliceDevice == nullptr) return {};
    const std::optional<TGuest> guest = PoliceMessageHandlerUnit::ReadCurrentGuest();
    if (!guest)
        return {TKindTest::ShowBox, {"身份证阅读器当前没有客人资料。", {}, TMessageIcon::Information}};
    return {TKindTest::ShowBox,
            {PoliceMessageHandlerUnit::GuestToXml(*guest, false), {}, TMessageIcon::None}};
}

}  // namespace

void RunPoliceInterface(TFrontEnd& Application, TBasePolice* Device) {
    RunFolderKindInterface(Police, Application, Device);
}

const TInterfaceKind PoliceKind = {
    .Number = PoliceKindName.Number,
    .Name = PoliceKindName.Name,
    .PortNo = &TSysOption::PolicePortNo,
    .PortKey = "PolicePortNo",
    .StartLine = "公安接口监听服务器已经启动...",
    .CreateHandler = CreateKindHandler<TPoliceMessageHandler>,
    .Serve = ServeFolderKind<Police, RunPoliceInterface>,
    .Check = CheckFolderKind<Police>,
    .Title = "岚帆Tavo公安接口",
    .ShowOptions = ShowFolderKindOptions<Police>,
    .Test = TestPolice,
    .EmptySlot = EmptyFolderKindSlot<Police>,
};
