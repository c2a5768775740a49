#include "doorlock/IcDoorlockUnit.h"

#include <cstdint>
#include <string>

#include "host/Globals.h"
#include "host/OptionUnit.h"
#include "host/StrUtils.h"
#include "icdll/CardData.h"
#include "icdll/ICDLL.h"

std::function<void()> ShowDoorlockOptionDialog;

namespace {

// The card holds three digits per code; cutting a longer code would key another room, so it is refused.
void CheckCardCode(const char* Name, std::int32_t Code) {
    if (CardData::IsCode(Code)) return;
    const std::string message = "卡未发出：" + CardData::CodeRangeMessage(Name, Code);
    WriteLog(message);
    throw EConvertError(message);
}

std::string CardMoment(TDateTime Value) {
    const TDateTimeParts p = DecodeDateTime(Value);  // seconds are dropped, not rounded
    return CardData::FormatMoment(p.Year, p.Month, p.Day, p.Hour, p.Minute);
}

}  // namespace

void TIcDoorlock::ShowOptions() {
    if (ShowDoorlockOptionDialog) ShowDoorlockOptionDialog();
}

bool TIcDoorlock::Open() {
    std::lock_guard lock(FMutex);
    std::uint8_t path[ICDLL_BUFFER_SIZE] = {};
    PutBufferText(path, Option->AppPath);  // cut to 255 bytes
    if (::OpenPort(Option->PortIndex(), path) != ICDLL_OK) {
        WriteLog("串口打开失败: " + Option->PortName);
        return false;
    }
    WriteLog("串口打开成功: " + Option->PortName);
    ::_beep();
    return true;
}

void TIcDoorlock::Beep() {
    std::lock_guard lock(FMutex);
    ::_beep();
}

bool TIcDoorlock::Close() {
    std::lock_guard lock(FMutex);
    ::ClosePort();
    return true;
}

bool TIcDoorlock::IssueCard(const std::string& RegisterId, const std::string& Building,
                            const std::string& Floor, const std::string& Room, const std::string& GuestName,
                            TDateTime CheckIn, TDateTime CheckIn2, TDateTime CheckOut, TDateTime CheckOut2,
                            bool IsCopy, std::int64_t& CardNo) {
    (void)RegisterId, (void)GuestName, (void)CheckIn2, (void)CheckOut2, (void)IsCopy;  // not on the card
    const std::int32_t building = StrToInt(Building);
    const std::int32_t floor = StrToInt(Floor);
    const std::int32_t room = StrToInt(Room);
    CheckCardCode("楼号", building);
    CheckCardCode("楼层", floor);
    CheckCardCode("房号", room);
    std::uint8_t data[ICDLL_BUFFER_SIZE] = {};
    PutBufferText(data, CardData::Build(building, floor, room, CardMoment(CheckIn), CardMoment(CheckOut)));

    std::lock_guard lock(FMutex);
    const std::uint8_t code = ::IssueCard(data, 0);
    if (code != ICDLL_OK) {
        WriteLog("发卡失败" + std::to_string(code));
        return false;
    }
    ::_beep();
    CardNo = CardData::CardNumber(GetBufferText(data));  // the buffer as the library left it
    WriteLog("发卡成功,卡号为:" + std::to_string(CardNo));
    return true;
}

bool TIcDoorlock::ReadCard(std::int64_t& CardNo) {
    std::lock_guard lock(FMutex);
    std::uint8_t data[ICDLL_BUFFER_SIZE] = {};
    std::int32_t serial = 0;  // not used: the card number comes from the data
    const std::uint8_t code = ::ReadCard(data, ICDLL_BUFFER_SIZE - 1, &serial);
    if (code != ICDLL_OK) {
        WriteLog("读卡失败" + std::to_string(code));
        return false;
    }
    ::_beep();
    CardNo = CardData::CardNumber(GetBufferText(data));
    WriteLog("读卡成功,卡号为:" + std::to_string(CardNo));
    return true;
}

bool TIcDoorlock::EraseCard() {
    std::lock_guard lock(FMutex);
    const std::uint8_t code = ::CancelCard();
    if (code != ICDLL_OK) {
        WriteLog("注销卡失败: " + std::to_string(code));
        return false;
    }
    WriteLog("注销卡成功");
    ::_beep();
    return true;
}

void RunDoorlockInterface(TFrontEnd& Application, TBaseDoorlock* Device) {
    InterfaceKind = 1;
    if (Device != nullptr) Doorlock = Device;
    Application.Run();
}
