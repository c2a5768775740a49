#include "doorlock/IcDoorlockUnit.h"

#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "base/PathText.h"
#include "base/StrUtils.h"
#include "base/ThreadRules.h"
#include "doorlock/DoorlockKindName.h"
#include "host/OptionUnit.h"
#include "host/ProcessState.h"
#include "host/WriteLog.h"
#include "icdll/CardData.h"
#include "icdll/CardResults.h"
#include "link/EncoderKey.h"
#include "link/RemoteEncoder.h"

std::function<void()> ShowDoorlockOptionDialog;

namespace {

const std::string DeviceName = "门锁发卡器";

using TBuffer = std::array<std::uint8_t, ICDLL_BUFFER_SIZE>;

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

// What the library's IssueCard left: its code and the card data buffer.
struct TCardWrite {
    std::uint8_t Code = ICDLL_SERIAL_ERROR;
    std::string Data;
};

// Logs the write's outcome; on success sets CardNo from the card data. True when the card was written.
bool LogWrite(const TCardWrite& Write, std::int64_t& CardNo) {
    if (Write.Code == ICDLL_OK) CardNo = CardData::CardNumber(Write.Data);
    WriteLog(CardResults::WriteLine(Write.Code, CardNo));
    return Write.Code == ICDLL_OK;
}

std::optional<TIcdllFunctions> LoadOrLog(const std::string& File, std::string& Error) {
    try {
        return LoadIcdll(File);
    } catch (const std::exception& e) {
        Error = e.what();
        WriteLog(Error);
        return std::nullopt;
    }
}

// The encoder host that Option names, over the link with the key of EncoderKeyFile; throws
// std::runtime_error with a line for a person when either is not usable.
std::shared_ptr<TRemoteEncoder> ConfiguredHost() {
    const std::optional<TEncoderHostAddress> address = ParseEncoderHost(Option->EncoderHost);
    if (!address) throw std::runtime_error("EncoderHost=" + Option->EncoderHost + " 不是 主机[:端口]");
    const std::filesystem::path home = PathFromUtf8(Option->FileName).parent_path();
    if (Option->EncoderKeyFile.empty())
        throw std::runtime_error("设置了 EncoderHost，但没有 EncoderKeyFile（发卡器主机的密钥文件）");
    const TEncoderKey key = ReadKeyFile(KeyFileInHome(home, Option->EncoderKeyFile));
    return std::make_shared<TRemoteEncoder>(*address, key, std::chrono::seconds(Option->DeviceTimeoutSeconds),
                                            [](const std::string& Line) { WriteLog(Line); });
}

}  // namespace

TIcDoorlock::TIcDoorlock() : FGate(DeviceName, std::chrono::seconds(Option->DeviceTimeoutSeconds)) {
    if (Option->EncoderHost.empty()) {
        FLibrary = LoadOrLog(LibraryInHome(PathFromUtf8(Option->FileName).parent_path(), Option->Library),
                             FLibraryError);
        return;
    }
    try {
        FHost = ConfiguredHost();
        FLibrary = RemoteIcdll(FHost);
    } catch (const std::exception& e) {
        FLibraryError = e.what();
        WriteLog(FLibraryError);
    }
}

TIcDoorlock::TIcDoorlock(const TIcdllFunctions& Functions, std::chrono::milliseconds Limit)
    : FLibrary(Functions), FGate(DeviceName, Limit) {}

bool TIcDoorlock::HaveLibrary(const std::string& FailureLine) const {
    if (FLibrary) return true;
    WriteLog(FailureLine + "（发卡器库没有加载: " + FLibraryError + "）");
    return false;
}

void TIcDoorlock::ShowOptions() {
    if (ShowDoorlockOptionDialog) ShowDoorlockOptionDialog();
}

std::string TIcDoorlock::StatusText() const {
    AssertMainThread();
    const bool host = !Option->EncoderHost.empty();
    std::string text =
        "门锁发卡器: " +
        (host ? "主机 " + (FHost ? FHost->Address().Text() : Option->EncoderHost)
              : "库 " + (Option->Library.empty() ? std::string(ShippedIcdll) : Option->Library)) +
        "，端口 " + Option->PortName + "，";
    if (!FLibrary) return text + (host ? "无法使用: " : "库无法加载: ") + FLibraryError;
    if (!FLastOpenCode) return text + "没有打开";
    if (host) {
        const std::string trouble = FHost->LastTrouble();
        if (*FLastOpenCode != ICDLL_OK && !trouble.empty()) return text + "主机没有应答: " + trouble;
        text += "主机已应答，发卡器";
    }
    if (*FLastOpenCode == ICDLL_OK) return text + "已打开";
    // A folder that this system's library cannot be handed is said as such; the host's library is judged
    // there.
    const std::string pathProblem = host ? std::string() : IcdllPathProblem(Option->AppPath);
    return text + "打开失败，代码 " + std::to_string(*FLastOpenCode) +
           (*FLastOpenCode != ICDLL_OPEN_BAD_PATH ? ""
            : pathProblem.empty()                 ? "（系统路径不正确: " + Option->AppPath + "）"
                                                  : "（" + pathProblem + "）");
}

bool TIcDoorlock::Open() {
    AssertMainThread();  // reads Option's port and path
    if (!HaveLibrary(CardResults::OpenLine(false, Option->PortName))) return false;
    if (Option->EncoderHost.empty())
        if (const std::string problem = IcdllPathProblem(Option->AppPath); !problem.empty())
            WriteLog(problem);
    TBuffer path{};
    PutBufferText(path.data(), Option->AppPath);  // cut to 255 bytes
    const int port = Option->PortIndex();
    const TIcdllFunctions library = *FLibrary;
    const std::uint8_t code = FGate.Run<std::uint8_t>([library, port, path]() mutable {
        const std::uint8_t result = library.OpenPort(port, path.data());
        if (result == ICDLL_OK) library.Beep();
        return result;
    });
    FLastOpenCode = code;
    WriteLog(CardResults::OpenLine(code == ICDLL_OK, Option->PortName));
    return code == ICDLL_OK;
}

void TIcDoorlock::Beep() {
    if (FLibrary) FGate.Run(FLibrary->Beep);
}

bool TIcDoorlock::Close() {
    if (!FLibrary) return true;
    try {
        FGate.Run(FLibrary->ClosePort);
    } catch (const EDeviceUnavailable&) {  // logged by the gate; Close reports true whatever happened
    }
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
    if (!HaveLibrary("发卡失败")) return false;
    TBuffer data{};
    PutBufferText(data.data(),
                  CardData::Build(building, floor, room, CardMoment(CheckIn), CardMoment(CheckOut)));

    const TIcdllFunctions library = *FLibrary;
    const auto write = std::make_shared<TCardWrite>();  // filled on the device's thread
    try {
        FGate.Run([library, data, write]() mutable {
            write->Code = library.IssueCard(data.data(), 0);
            if (write->Code == ICDLL_OK) library.Beep();
            write->Data = GetBufferText(data.data());  // the buffer as the library left it
        });
    } catch (const EDeviceUnavailable& e) {
        if (!e.Late()) throw;
        // The write goes on: once it returns, its outcome is logged as any write's, and the caller hears it.
        const auto cardNo = std::make_shared<std::optional<std::int64_t>>();
        e.Late()->WhenDone([write, cardNo](std::exception_ptr Error) {
            std::int64_t number = 0;
            if (!Error && LogWrite(*write, number)) *cardNo = number;
        });
        throw ELateCardWrite(e, cardNo);
    }
    return LogWrite(*write, CardNo);
}

bool TIcDoorlock::ReadCard(std::int64_t& CardNo) {
    if (!HaveLibrary("读卡失败")) return false;
    const TIcdllFunctions library = *FLibrary;
    const auto [code, read] = FGate.Run<std::pair<std::uint8_t, std::string>>([library] {
        TBuffer data{};
        std::int32_t serial = 0;  // not used: the card number comes from the data
        const std::uint8_t result = library.ReadCard(data.data(), ICDLL_BUFFER_SIZE - 1, &serial);
        if (result == ICDLL_OK) library.Beep();
        return std::pair(result, GetBufferText(data.data()));
    });
    if (code == ICDLL_OK) CardNo = CardData::CardNumber(read);
    WriteLog(CardResults::ReadLine(code, CardNo));
    return code == ICDLL_OK;
}

bool TIcDoorlock::EraseCard() {
    if (!HaveLibrary("注销卡失败")) return false;
    const TIcdllFunctions library = *FLibrary;
    const std::uint8_t code = FGate.Run<std::uint8_t>([library] {
        const std::uint8_t result = library.CancelCard();
        if (result == ICDLL_OK) library.Beep();
        return result;
    });
    WriteLog(CardResults::EraseLine(code));
    return code == ICDLL_OK;
}

void RunDoorlockInterface(TFrontEnd& Application, TBaseDoorlock* Device) {
    AssertMainThread();
    InterfaceKind = DoorlockKindName.Number;
    const TSlotRegistration registration(Doorlock, Device);
    Application.Run();
}
