#include "encbench/BenchInfo.h"

#include <memory>
#include <optional>
#include <stdexcept>

#include "base/IniFile.h"
#include "base/SettingsTable.h"
#include "link/EncoderKey.h"
#include "link/RemoteEncoder.h"

namespace {

// Relative, so it is the info.ini of the current working folder.
const char* const InfoFile = "info.ini";

constexpr TSetting<TBenchInfo> BenchInfoRows[] = {
    {"sys", "caption", TTextSetting<TBenchInfo>{&TBenchInfo::Caption, DefaultBenchCaption}},
    {"sys", "library", TTextSetting<TBenchInfo>{&TBenchInfo::Library, ""}},
    {"sys", "path", TTextSetting<TBenchInfo>{&TBenchInfo::Path, ".\\"}},
    {"sys", "port", TIntegerSetting<TBenchInfo>{&TBenchInfo::Port, 1}},
    {"sys", "host", TTextSetting<TBenchInfo>{&TBenchInfo::Host, ""}},
    {"sys", "keyfile", TTextSetting<TBenchInfo>{&TBenchInfo::KeyFile, ""}},
    {"sys", "timeout", TIntegerSetting<TBenchInfo>{&TBenchInfo::TimeoutSeconds, 20, 1, 3600}},
};

// The calls sent to the encoder host that info.ini names, with its key.
TIcdllFunctions HostFunctions(const TBenchInfo& Info) {
    const std::optional<TEncoderHostAddress> address = ParseEncoderHost(Info.Host);
    if (!address) throw std::runtime_error("info.ini 的 host=" + Info.Host + " 不是 主机[:端口]");
    if (Info.KeyFile.empty())
        throw std::runtime_error("info.ini 设置了 host，但没有 keyfile（发卡器主机的密钥文件）");
    return RemoteIcdll(std::make_shared<TRemoteEncoder>(*address, ReadKeyFile(Info.KeyFile),
                                                        std::chrono::seconds(Info.TimeoutSeconds)));
}

}  // namespace

TBenchInfo ReadBenchInfo() {
    TBenchInfo info;
    ReadSettings(TIniFile(InfoFile), info, BenchInfoRows);
    return info;
}

TIcdllFunctions BenchLibrary(const TBenchInfo& Info) {
    return Info.Host.empty() ? LoadIcdll(Info.Library) : HostFunctions(Info);
}
