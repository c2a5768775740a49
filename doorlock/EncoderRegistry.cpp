#include "doorlock/EncoderRegistry.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <optional>
#include <thread>

#include "base/PathText.h"
#include "base/ThreadRules.h"
#include "host/DeviceGate.h"
#include "host/StatusReport.h"
#include "host/WriteLog.h"
#include "link/RemoteEncoder.h"

namespace {

std::atomic<const TEncoderRegistry*> Registered{nullptr};

// Whether two Library settings name one file: the same file by any path or link, or the same name for the
// system's search.
bool SameFile(const std::string& A, const std::string& B) {
    const std::filesystem::path a = PathFromUtf8(A), b = PathFromUtf8(B);
    std::error_code ec;
    if (std::filesystem::equivalent(a, b, ec)) return true;
    return std::filesystem::absolute(a, ec).lexically_normal() ==
           std::filesystem::absolute(b, ec).lexically_normal();
}

// What an encoder drives through: the library file it loads, or the encoder host it calls (nothing for an
// address that does not parse: the device says so itself).
struct TClaim {
    std::int32_t Number;
    std::optional<std::string> Library;
    std::optional<std::string> Host;
};

TClaim ClaimOf(const TEncoderOption& Settings) {
    if (Settings.EncoderHost.empty()) return {Settings.Number, Settings.LibraryFile(), std::nullopt};
    const std::optional<TEncoderHostAddress> address = ParseEncoderHost(Settings.EncoderHost);
    return {Settings.Number, std::nullopt, address ? std::optional(address->Text()) : std::nullopt};
}

// Why Settings' encoder cannot be made beside those of Claims; empty when it can.
std::string Clash(const TEncoderOption& Settings, const std::vector<TClaim>& Claims) {
    const TClaim claim = ClaimOf(Settings);
    for (const TClaim& other : Claims) {
        const std::string by = "已由发卡器 " + std::to_string(other.Number) + " 使用，没有启用";
        if (claim.Library && other.Library && SameFile(*claim.Library, *other.Library))
            return "库 " + *claim.Library + " " + by +
                   "（一个发卡器库在一个进程中只能驱动一个发卡器：请给它另一个发卡器库，或经发卡器主机 "
                   "encoder-host 连接）";
        if (claim.Host && other.Host && *claim.Host == *other.Host)
            return "主机 " + *claim.Host + " " + by + "（一个发卡器主机只服务一个发卡器）";
    }
    return "";
}

}  // namespace

bool TEncoder::IssueCard(const TCardIssue& Card, std::chrono::milliseconds TurnWait,
                         std::int64_t& CardNo) const {
    const TTurnDeadline wait(TurnWait);
    return IssueGuestCard(&FDevice, FDevice.Limit(), Card, CardNo);
}

bool TEncoder::ReadCard(std::chrono::milliseconds TurnWait, std::int64_t& CardNo,
                        std::string& CardData) const {
    const TTurnDeadline wait(TurnWait);
    return FDevice.ReadCard(CardNo, CardData);
}

bool TEncoder::EraseCard(std::chrono::milliseconds TurnWait) const {
    const TTurnDeadline wait(TurnWait);
    return FDevice.EraseCard();
}

TIcDoorlock::TCheckedErase TEncoder::EraseCard(
    std::chrono::milliseconds TurnWait,
    std::function<bool(const std::optional<std::string>& CardData)> MayErase) const {
    const TTurnDeadline wait(TurnWait);
    return FDevice.EraseCardIf(std::move(MayErase));
}

TEncoderRegistry::TEncoderRegistry(TIcDoorlock& EncoderOne, const TEncoderSections& Sections)
    : FWarnings(Sections.Warnings) {
    AssertMainThread();
    FEncoders.push_back(std::make_unique<TEncoder>(EncoderOne));
    std::vector<TClaim> claims = {ClaimOf(EncoderOneOption())};
    for (const TEncoderOption& settings : Sections.Encoders) {
        if (std::string clash = Clash(settings, claims); !clash.empty()) {
            WriteLog(settings.DeviceName() + ": " + clash);
            FRefused.push_back({settings.Number, settings.DeviceName() + ": " + std::move(clash)});
            continue;
        }
        claims.push_back(ClaimOf(settings));
        FOwned.push_back(std::make_unique<TIcDoorlock>(settings));
        FEncoders.push_back(std::make_unique<TEncoder>(*FOwned.back()));
    }
}

TEncoderRegistry::~TEncoderRegistry() {
    AssertMainThread();
}

void TEncoderRegistry::OnEveryDevice(const std::string& What, void (*Operation)(TIcDoorlock&)) {
    AssertMainThread();
    std::vector<std::thread> others;
    for (const std::unique_ptr<TIcDoorlock>& device : FOwned) {
        others.emplace_back([&device, &What, Operation] {
            try {
                Operation(*device);
            } catch (const std::exception& e) {  // the start goes on without this encoder
                WriteLog(device->StatusPrefix() + What + ": " + e.what());
            }
        });
    }
    std::exception_ptr error;
    try {
        Operation(FEncoders.front()->Device());
    } catch (...) {  // as encoder 1's open has always done, after the others have ended
        error = std::current_exception();
    }
    for (std::thread& other : others) other.join();
    if (error) std::rethrow_exception(error);
}

void TEncoderRegistry::OpenAll() {
    OnEveryDevice("打开时出错", [](TIcDoorlock& Device) { Device.Open(); });
}

void TEncoderRegistry::CloseAll() {
    OnEveryDevice("关闭时出错", [](TIcDoorlock& Device) { Device.Close(); });
}

void TEncoderRegistry::Report() const {
    AssertMainThread();
    // By number: the encoders made and those refused.
    struct TLine {
        std::int32_t Number;
        std::string Text;
        bool Problem;
    };
    std::vector<TLine> lines;
    for (const std::unique_ptr<TEncoder>& encoder : FEncoders)
        lines.push_back({encoder->Number(), encoder->Device().StatusText(), !encoder->Device().Opened()});
    for (const TRefused& refused : FRefused) lines.push_back({refused.Number, refused.Line, true});
    std::stable_sort(lines.begin(), lines.end(),
                     [](const TLine& A, const TLine& B) { return A.Number < B.Number; });
    for (TLine& line : lines) ReportStatus(TStatusPart::Device, std::move(line.Text), line.Problem);
    for (const std::string& warning : FWarnings) ReportStatus(TStatusPart::Settings, warning, true);
}

const TEncoder* TEncoderRegistry::Find(std::int32_t Number) const {
    const auto found = std::find_if(FEncoders.begin(), FEncoders.end(),
                                    [Number](const auto& Encoder) { return Encoder->Number() == Number; });
    return found == FEncoders.end() ? nullptr : found->get();
}

TEncoderRegistration::TEncoderRegistration(const TEncoderRegistry& Registry) {
    AssertMainThread();
    Registered.store(&Registry);
}

TEncoderRegistration::~TEncoderRegistration() {
    AssertMainThread();
    Registered.store(nullptr);
}

const TEncoder* FindEncoder(std::int32_t Number) {
    const TEncoderRegistry* registry = Registered.load();
    return registry != nullptr ? registry->Find(Number) : nullptr;
}
