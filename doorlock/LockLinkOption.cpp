#include "doorlock/LockLinkOption.h"

#include <algorithm>
#include <stdexcept>

#include "base/IniFile.h"
#include "base/StrUtils.h"

namespace {

using TText = TTextSetting<TLockLinkOption>;
using TInteger = TIntegerSetting<TLockLinkOption>;
constexpr const char* Link = "LockLink";
constexpr bool ReadOnly = false;

constexpr TSetting<TLockLinkOption> Rows[] = {
    {Link, "Mode", TText{&TLockLinkOption::ModeText, ""}, ReadOnly},
    {Link, "Port", TInteger{&TLockLinkOption::Port, TLockLinkOption::DefaultPort, 0, 65535}, ReadOnly},
    {Link, "PmsAddress", TText{&TLockLinkOption::PmsAddress, ""}, ReadOnly},
    {Link, "CodePage", TText{&TLockLinkOption::CodePageText, "GBK"}, ReadOnly},
    {Link, "AnswerSeconds",
     TInteger{&TLockLinkOption::AnswerSeconds, 10, 1, TLockLinkOption::MaxAnswerSeconds}, ReadOnly},
    {Link, "AliveSeconds", TInteger{&TLockLinkOption::AliveSeconds, 300, 1, 3600}, ReadOnly},
    {Link, "RoomLayout", TText{&TLockLinkOption::RoomLayoutText, "FRR,FFRR,BFFRR"}, ReadOnly},
    {Link, "Building", TText{&TLockLinkOption::Building, "1"}, ReadOnly},
    {Link, "CheckOutTime", TText{&TLockLinkOption::CheckOutTimeText, "12:00"}, ReadOnly},
};

// "[LockLink] Key=Value ": the start of a problem's line.
std::string Setting(const char* Key, const std::string& Value) {
    return "Option.ini [LockLink] " + std::string(Key) + "=" + Value + " ";
}

// HOST:PORT with the port given (an IPv6 address in brackets).
bool NamesPort(const std::string& Address) {
    const std::size_t colon = Address.rfind(':'), bracket = Address.rfind(']');
    if (colon == std::string::npos) return false;
    if (bracket != std::string::npos) return colon > bracket;
    return std::count(Address.begin(), Address.end(), ':') == 1;
}

}  // namespace

std::span<const TSetting<TLockLinkOption>> TLockLinkOption::Settings() {
    return Rows;
}

TLockLinkOption::TLockLinkOption(std::string FileName) : FileName(std::move(FileName)) {
    SetSettingDefaults(*this, Settings());
}

void TLockLinkOption::Load() {
    const TIniFile ini(FileName);
    static const std::string missing(1, '\0');  // no value of a file can hold it
    FPresent = std::any_of(Rows, std::end(Rows), [&](const auto& row) {
        return ini.ReadString(row.Section, row.Key, missing) != missing;
    });
    ReadSettings(ini, *this, Settings());
    LoadWarnings = ini.Warnings();
    LoadError = ini.ReadProblem();
    Problems.clear();
    if (!FPresent) return;

    if (SameText(ModeText, "listen")) {
        Mode = TMode::Listen;
    } else if (SameText(ModeText, "connect")) {
        Mode = TMode::Connect;
        Pms = NamesPort(PmsAddress) ? ParseEncoderHost(PmsAddress) : std::nullopt;
        if (!Pms)
            Problems.push_back(Setting("PmsAddress", PmsAddress) +
                               "不是 HOST:PORT（connect 方式下 keybridge 连接 PMS 的这个地址）");
    } else {
        Problems.push_back(Setting("Mode", ModeText) + "既不是 listen 也不是 connect");
    }
    if (const std::optional<TCodePage> page = ParseCodePage(CodePageText)) {
        CodePage = *page;
    } else {
        Problems.push_back(Setting("CodePage", CodePageText) + "既不是 GBK 也不是 UTF-8");
    }
    try {
        RoomLayout = TRoomLayout(RoomLayoutText);
    } catch (const std::invalid_argument& e) {
        Problems.push_back(Setting("RoomLayout", RoomLayoutText) + e.what());
    }
    if (!IsBuildingCode(Building)) Problems.push_back(Setting("Building", Building) + "不是一到三位数字");
    if (const std::optional<int> time = ParseClockTime(CheckOutTimeText)) {
        CheckOutTime = *time;
    } else {
        Problems.push_back(Setting("CheckOutTime", CheckOutTimeText) + "不是 HH:MM 形式的时间");
    }
}
