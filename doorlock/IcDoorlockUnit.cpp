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

using TBuffer = std::array<std::uint8_t, ICDLL_BUFFER_SIZE>;

// The card holds three digits per code; cutting a longer code would key another room, so it is refused.
void CheckCardCode(const char* Name, std::int32_t Code, const std::string& LinePrefix) {
    if (CardData::IsCode(Code)) return;
    const std::string message = "卡未发出：" + CardData::CodeRangeMessage(Name, Code);
    WriteLog(LinePrefix + message);
    throw EConvertError(message);
}

// A time of 14:30:59 goes on the card as 14:30.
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
// until the encoder has read or written a card since; one per encoder.
std::string UnknownWriteProblem(std::int32_t Number) {
    return "encoder-unknown-write" + (Number == 1 ? std::string() : "-" + std::to_string(Number));
}

// The start of an encoder's own log lines: nothing for encoder 1, whose lines are the specified ones.
std::string LinePrefixOf(std::int32_t Number) {
    return Number == 1 ? std::string() : EncoderName(Number) + ": ";
}

// Logs the write's outcome; on success sets CardNo from the card data. True when the card was written.
bool LogWrite(const TCardWrite& Write, const std::string& LinePrefix, std::int64_t& CardNo) {
    if (Write.Code == ICDLL_OK) CardNo = CardData::CardNumber(Write.Data);
    WriteLog(LinePrefix + CardResults::WriteLine(Write.Code, CardNo));
    return Write.Code == ICDLL_OK;
}

std::optional<TIcdllFunctions> LoadOrLog(const std::string& File, std::string& Error,
                                         const std::string& LinePrefix) {
    try {
        return LoadIcdll(File);
    } catch (const std::exception& e) {
        Error = e.what();
        WriteLog(LinePrefix + Error);
        return std::nullopt;
    }
}

// The encoder host that Settings name, over the link with the key of EncoderKeyFile; throws
// std::runtime_error with a line for a person when either is not usable.
std::shared_ptr<TRemoteEncoder> ConfiguredHost(const TEncoderOption& Settings) {
    const std::optional<TEncoderHostAddress> address = ParseEncoderHost(Settings.EncoderHost);
    if (!address) throw std::runtime_error("EncoderHost=" + Settings.EncoderHost + " 不是 主机[:端口]");
    if (Settings.EncoderKeyFile.empty())
        throw std::runtime_error("设置了 EncoderHost，但没有 EncoderKeyFile（发卡器主机的密钥文件）");
    const TEncoderKey key = ReadKeyFile(KeyFileInHome(Settings.Home(), Settings.EncoderKeyFile));
    // A call over the link ends a little before the device's limit, so that its failure is the call's own
    // answer rather than a call left running past the limit.
    const std::chrono::milliseconds limit = Settings.Limit();
    TRemoteEncoder::TNotes notes;
    notes.Trouble = [prefix = LinePrefixOf(Settings.Number)](const std::string& Line) {
        WriteLog(prefix + Line);
    };
    notes.Unknowable = [key = UnknownWriteProblem(Settings.Number), prefix = LinePrefixOf(Settings.Number)](
                           const std::string& Line) { SetLiveProblem(key, prefix + Line); };
    return std::make_shared<TRemoteEncoder>(
        *address, key, limit - std::min<std::chrono::milliseconds>(limit / 10, std::chrono::seconds(1)),
        std::move(notes));
}

// Settles a write that outlived its caller: Late finishes once the card's fate is known (at once, or
// when the encoder host has said what became of a lost call), with CardNo set when a card was written.
// The encoder's lines begin with LinePrefix; Problem names its unknown write.
void SettleLateWrite(const std::shared_ptr<TCardWrite>& Write, const std::string& Room,
                     const std::string& LinePrefix, const std::string& Problem,
                     const std::shared_ptr<std::optional<std::int64_t>>& CardNo,
                     const std::shared_ptr<TLateCall>& Late) {
    if (!Write->Lost) {
        std::int64_t number = 0;
        if (LogWrite(*Write, LinePrefix, number)) *CardNo = number;
        Late->Finish(nullptr);
        return;
    }
    Write->Lost->WhenKnown([Room, LinePrefix, Problem, CardNo, Late](const TLostOutcome& Outcome) {
        if (Outcome.Kind == TLostOutcome::Executed) {
            std::int64_t number = 0;
            if (LogWrite({Outcome.Answer.Result, GetBufferText(Outcome.Answer.Buffer.data()), nullptr},
                         LinePrefix, number))
                *CardNo = number;
        } else if (Outcome.Kind == TLostOutcome::Unknowable) {
            const std::string line = LinePrefix + "房间(" + Room + ")的卡在应答发卡失败之后是否写成：" +
                                     Outcome.Why + "，结果无法得知，请读卡确认";
            WriteLog(line);
            SetLiveProblem(Problem, line);
        }
        Late->Finish(nullptr);
    });
}

// The gate's name, as its lines use it before a verb: "门锁发卡器", "门锁发卡器 2 ".
std::string GateName(std::int32_t Number) {
    return EncoderName(Number) + (Number == 1 ? "" : " ");
}

}  // namespace

TIcDoorlock::TIcDoorlock() : TIcDoorlock(EncoderOneOption()) {}

TIcDoorlock::TIcDoorlock(TEncoderOption Settings)
    : FNumber(Settings.Number),
      FOwnSettings(Settings.Number == 1 ? std::nullopt : std::optional(Settings)),
      FLinePrefix(LinePrefixOf(Settings.Number)),
      FGate(GateName(Settings.Number), Settings.Limit()) {
    if (Settings.EncoderHost.empty()) {
        FLibrary = LoadOrLog(Settings.LibraryFile(), FLibraryError, FLinePrefix);
        return;
    }
    try {
        FHost = ConfiguredHost(Settings);
        FLibrary = RemoteIcdll(FHost);
    } catch (const std::exception& e) {
        FLibraryError = e.what();
        Log(FLibraryError);
    }
}

TIcDoorlock::TIcDoorlock(const TIcdllFunctions& Functions, std::chrono::milliseconds Limit,
                         std::int32_t Number)
    : FNumber(Number),
      FOwnSettings(Number == 1 ? std::nullopt : std::optional(DefaultEncoderOption(Number))),
      FLinePrefix(LinePrefixOf(Number)),
      FLibrary(Functions),
      FGate(GateName(Number), Limit) {}

TEncoderOption TIcDoorlock::Settings() const {
    return FOwnSettings ? *FOwnSettings : EncoderOneOption();
}

void TIcDoorlock::Log(const std::string& Line) const {
    WriteLog(FLinePrefix + Line);
}

bool TIcDoorlock::HaveLibrary(const std::string& FailureLine) const {
    if (FLibrary) return true;
    Log(FailureLine + "（发卡器库没有加载: " + FLibraryError + "）");
    return false;
}

void TIcDoorlock::ShowOptions() {
    if (ShowDoorlockOptionDialog) ShowDoorlockOptionDialog();
}

std::string TIcDoorlock::StatusPrefix() const {
    return EncoderName(FNumber) + ": ";
}

std::string TIcDoorlock::StatusText() const {
    if (FNumber == 1) AssertMainThread();
    const TEncoderOption settings = Settings();
    const bool host = !settings.EncoderHost.empty();
    std::string text =
        StatusPrefix() +
        (host ? "主机 " + (FHost ? FHost->Address().Text() : settings.EncoderHost)
              : "库 " + (settings.Library.empty() ? std::string(ShippedIcdll) : settings.Library)) +
        "，端口 " + settings.PortName + "，";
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
        const std::string pathProblem = host ? std::string() : IcdllPathProblem(settings.AppPath);
        why = pathProblem.empty() ? why + ": " + settings.AppPath : pathProblem;
    } else if (!FOpenProblem.empty()) {
        why += ": " + FOpenProblem;
    }
    if (settings.PortIndex() < 0) why += "；PortName 只能是 COM1 到 COM6";
    return text + "打开失败，代码 " + std::to_string(*FLastOpenCode) + "（" + why + "）";
}

bool TIcDoorlock::Open() {
    if (FNumber == 1) AssertMainThread();  // reads Option's port and path
    const TEncoderOption settings = Settings();
    if (!HaveLibrary(CardResults::OpenLine(false, settings.PortName))) return false;
    if (settings.EncoderHost.empty())
        if (const std::string problem = IcdllPathProblem(settings.AppPath); !problem.empty()) Log(problem);
    TBuffer path{};
    PutBufferText(path.data(), settings.AppPath);  // cut to 255 bytes
    const int port = settings.PortIndex();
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
    Log(CardResults::OpenLine(code == ICDLL_OK, settings.PortName));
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
    // With no library there is no port to close, so this counts as done.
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
    CheckCardCode("楼号", building, FLinePrefix);
    CheckCardCode("楼层", floor, FLinePrefix);
    CheckCardCode("房号", room, FLinePrefix);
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
        e.Late()->WhenDone([write, room = Room, prefix = FLinePrefix, problem = UnknownWriteProblem(FNumber),
                            cardNo, settled](std::exception_ptr Error) {
            if (Error)
                settled->Finish(Error);
            else
                SettleLateWrite(write, room, prefix, problem, cardNo, settled);
        });
        throw ELateCardWrite(EDeviceUnavailable(e.what(), settled), cardNo);
    }
    if (write->Lost) {
        // Answered as a failed write now; what the host did is recorded once it says.
        const auto cardNo = std::make_shared<std::optional<std::int64_t>>();
        const auto settled = std::make_shared<TLateCall>();
        SettleLateWrite(write, Room, FLinePrefix, UnknownWriteProblem(FNumber), cardNo, settled);
        throw ELateCardWrite(EDeviceUnavailable(host->LastTrouble(), settled), cardNo);
    }
    if (LogWrite(*write, FLinePrefix, CardNo)) {
        SetLiveProblem(UnknownWriteProblem(FNumber), "");
        return true;
    }
    return false;
}

bool TIcDoorlock::ReadCard(std::int64_t& CardNo) {
    std::string data;
    return ReadCard(CardNo, data);
}

bool TIcDoorlock::ReadCard(std::int64_t& CardNo, std::string& Data) {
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
    Log(CardResults::ReadLine(code, CardNo));
    if (code != ICDLL_OK) return false;
    Data = read;
    SetLiveProblem(UnknownWriteProblem(FNumber), "");  // the card on the encoder has been seen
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
    Log(CardResults::EraseLine(code));
    return code == ICDLL_OK;
}

TIcDoorlock::TCheckedErase TIcDoorlock::EraseCardIf(
    std::function<bool(const std::optional<std::string>& CardData)> MayErase) {
    TCheckedErase outcome;
    if (!HaveLibrary("注销卡失败")) return outcome;
    struct TDone {
        std::uint8_t ReadCode = ICDLL_SERIAL_ERROR;
        std::string Data;
        bool Asked = false;
        std::uint8_t EraseCode = ICDLL_SERIAL_ERROR;
    };
    const TIcdllFunctions library = *FLibrary;
    const TDone done = FGate.Run<TDone>([library, MayErase = std::move(MayErase)] {
        TDone result;
        TBuffer data{};
        std::int32_t serial = 0;  // not used: the card number comes from the data
        result.ReadCode = library.ReadCard(data.data(), ICDLL_BUFFER_SIZE - 1, &serial);
        result.Data = GetBufferText(data.data());
        result.Asked = MayErase(result.ReadCode == ICDLL_OK ? std::optional(result.Data) : std::nullopt);
        if (result.Asked) {
            result.EraseCode = library.CancelCard();
            if (result.EraseCode == ICDLL_OK) library.Beep();
        }
        return result;
    });
    std::int64_t cardNo = 0;
    if (done.ReadCode == ICDLL_OK) {
        cardNo = CardData::CardNumber(done.Data);
        outcome.CardData = done.Data;
        SetLiveProblem(UnknownWriteProblem(FNumber), "");  // the card on the encoder has been seen
    }
    Log(CardResults::ReadLine(done.ReadCode, cardNo));
    outcome.Refused = !done.Asked;
    if (done.Asked) {
        Log(CardResults::EraseLine(done.EraseCode));
        outcome.Erased = done.EraseCode == ICDLL_OK;
    }
    return outcome;
}

void RunDoorlockInterface(TFrontEnd& Application, TBaseDoorlock* Device) {
    AssertMainThread();
    InterfaceKind = DoorlockKindName.Number;
    // Must be a named object: it lives until Run has returned, while an unnamed temporary would be
    // destroyed before the front end starts.
    const TSlotRegistration registration(Doorlock, Device);
    Application.Run();
}
