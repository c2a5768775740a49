#include "doorlock/IcDoorlockUnit.h"

#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "base/PathText.h"
#include "base/StrUtils.h"
#include "base/ThreadRules.h"
#include "doorlock/DoorlockKindName.h"
#include "host/OptionUnit.h"
#include "host/ProcessState.h"
#include "host/StatusReport.h"
#include "host/WriteLog.h"
#include "icdll/CardData.h"
#include "icdll/CardResults.h"
#include "icdll/ResultCodes.h"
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

// What the library's IssueCard left: its code and the card data buffer; over an encoder host whose answer
// was lost, the call to ask about instead.
struct TCardWrite {
    std::uint8_t Code = ICDLL_SERIAL_ERROR;
    std::string Data;
    std::shared_ptr<TLostCall> Lost;
};

// The problem that the window shows while a card write over the link has an outcome that cannot be known,
// until the encoder has read or written a card since.
const std::string UnknownWriteProblem = "encoder-unknown-write";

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
    // A call over the link ends a little before the device's limit, so that its failure is the call's own
    // answer rather than a call left running past the limit.
    const std::chrono::milliseconds limit = std::chrono::seconds(Option->DeviceTimeoutSeconds);
    TRemoteEncoder::TNotes notes;
    notes.Trouble = [](const std::string& Line) { WriteLog(Line); };
    notes.Unknowable = [](const std::string& Line) { SetLiveProblem(UnknownWriteProblem, Line); };
    return std::make_shared<TRemoteEncoder>(
        *address, key, limit - std::min<std::chrono::milliseconds>(limit / 10, std::chrono::seconds(1)),
        std::move(notes));
}

// Settles a write that outlived its caller: Late finishes once the card's fate is known (at once, or
// when the encoder host has said what became of a lost call), with CardNo set when a card was written.
void SettleLateWrite(const std::shared_ptr<TCardWrite>& Write, const std::string& Room,
                     const std::shared_ptr<std::optional<std::int64_t>>& CardNo,
                     const std::shared_ptr<TLateCall>& Late) {
    if (!Write->Lost) {
        std::int64_t number = 0;
        if (LogWrite(*Write, number)) *CardNo = number;
        Late->Finish(nullptr);
        return;
    }
    Write->Lost->WhenKnown([Room, CardNo, Late](const TLostOutcome& Outcome) {
        if (Outcome.Kind == TLostOutcome::Executed) {
            std::int64_t number = 0;
            if (LogWrite({Outcome.Answer.Result, GetBufferText(Outcome.Answer.Buffer.data()), nullptr},
                         number))
                *CardNo = number;
        } else if (Outcome.Kind == TLostOutcome::Unknowable) {
            const std::string line = "房间(" + Room + ")的卡在应答发卡失败之后是否写成：" + Outcome.Why +
                                     "，结果无法得知，请读卡确认";
            WriteLog(line);
            SetLiveProblem(UnknownWriteProblem, line);
        }
        Late->Finish(nullptr);
    });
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
    if (host && FHost->PortOpen()) return text + "主机已应答，发卡器已打开";
    if (!FLastOpenCode) return text + "没有打开";
    if (host) {
        const std::string trouble = FOpenTrouble.empty() ? FHost->LastTrouble() : FOpenTrouble;
        if (*FLastOpenCode != ICDLL_OK && !trouble.empty()) return text + "主机没有应答: " + trouble;
        text += "主机已应答，发卡器";
    }
    if (*FLastOpenCode == ICDLL_OK) return text + "已打开";
    std::string why = IcdllCodes::OpenCodeMeaning(*FLastOpenCode);
    if (*FLastOpenCode == ICDLL_OPEN_BAD_PATH) {
        // A folder that this system's library cannot be handed is said as such; the host's library is
        // judged there.
        const std::string pathProblem = host ? std::string() : IcdllPathProblem(Option->AppPath);
        why = pathProblem.empty() ? why + ": " + Option->AppPath : pathProblem;
    } else if (!FOpenProblem.empty()) {
        why += ": " + FOpenProblem;
    }
    if (Option->PortIndex() < 0) why += "；PortName 只能是 COM1 到 COM6";
    return text + "打开失败，代码 " + std::to_string(*FLastOpenCode) + "（" + why + "）";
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
    // A device that gives no answer in time fails the open like a serial fault: the program goes on.
    std::uint8_t code = ICDLL_SERIAL_ERROR;
    FOpenProblem.clear();
    FOpenTrouble.clear();
    try {
        std::tie(code, FOpenProblem) = FGate.Run<std::pair<std::uint8_t, std::string>>([library, port,
                                                                                        path]() mutable {
            const std::uint8_t result = library.OpenPort(port, path.data());
            if (result == ICDLL_OK) library.Beep();
            return std::pair(result, result != ICDLL_OK && library.OpenProblem ? library.OpenProblem() : "");
        });
    } catch (const EDeviceUnavailable& e) {  // logged by the gate
        FOpenTrouble = e.what();
    }
    FLastOpenCode = code;
    WriteLog(CardResults::OpenLine(code == ICDLL_OK, Option->PortName));
    return code == ICDLL_OK;
}

void TIcDoorlock::Beep() {
    if (!FLibrary) return;
    try {
        FGate.Run(FLibrary->Beep);
    } catch (const EDeviceUnavailable&) {  // logged by the gate; a beep has no result
    }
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
    const std::shared_ptr<TRemoteEncoder> host = FHost;
    const auto write = std::make_shared<TCardWrite>();  // filled on the device's thread
    try {
        FGate.Run([library, host, data, write]() mutable {
            if (host) {  // over the link, a lost answer leaves the call to ask about
                const auto answer =
                    host->Call({.Call = Link::TCall::IssueCard, .Number = 0, .Buffer = data}, &write->Lost);
                write->Code = answer ? answer->Result : std::uint8_t{ICDLL_SERIAL_ERROR};
                if (answer) data = answer->Buffer;
            } else {
                write->Code = library.IssueCard(data.data(), 0);
            }
            if (write->Code == ICDLL_OK) library.Beep();
            write->Data = GetBufferText(data.data());  // the buffer as the library left it
        });
    } catch (const EDeviceUnavailable& e) {
        if (!e.Late()) throw;
        // The write goes on: once it returns (and the host has said what became of it, when its answer
        // was lost), its outcome is logged as any write's, and the caller hears it.
        const auto cardNo = std::make_shared<std::optional<std::int64_t>>();
        const auto settled = std::make_shared<TLateCall>();
        e.Late()->WhenDone([write, room = Room, cardNo, settled](std::exception_ptr Error) {
            if (Error)
                settled->Finish(Error);
            else
                SettleLateWrite(write, room, cardNo, settled);
        });
        throw ELateCardWrite(EDeviceUnavailable(e.what(), settled), cardNo);
    }
    if (write->Lost) {
        // Answered as a failed write now; what the host did is recorded once it says.
        const auto cardNo = std::make_shared<std::optional<std::int64_t>>();
        const auto settled = std::make_shared<TLateCall>();
        SettleLateWrite(write, Room, cardNo, settled);
        throw ELateCardWrite(EDeviceUnavailable(host->LastTrouble(), settled), cardNo);
    }
    if (LogWrite(*write, CardNo)) {
        SetLiveProblem(UnknownWriteProblem, "");
        return true;
    }
    return false;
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
    if (code != ICDLL_OK) return false;
    SetLiveProblem(UnknownWriteProblem, "");  // the card on the encoder has been seen
    return true;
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
