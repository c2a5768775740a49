#include "app/NewHome.h"

#include <exception>
#include <iostream>
#include <string>

#include "base/IniFile.h"
#include "base/PathText.h"
#include "base/StateFiles.h"
#include "base/TextCodec.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "doorlock/RecordStoreStartup.h"
#include "host/Startup.h"
#include "icdll/EncoderFolder.h"

namespace {

const char* const SampleSettings =
#include "SampleSettings.inc"
    ;

// The sample as Option.ini is kept: GBK, CR LF.
std::string SettingsFileText() {
    std::string text;
    for (const char c : std::string(SampleSettings)) {
        if (c == '\r') continue;
        if (c == '\n') text += '\r';
        text += c;
    }
    return Utf8ToGbk(text);
}

}  // namespace

int RunNewHomeCommand(const std::filesystem::path& Home) {
    const std::filesystem::path settings = TProcessServices::OptionFile(Home);
    const std::filesystem::path encoder = Home / "encoder";
    std::error_code ec;
    if (std::filesystem::exists(settings, ec)) {
        std::cout << "keybridge: " << PathToUtf8(Home) << " 已有 Option.ini：主目录保持原样\n";
        return 0;
    }
    try {
        TEncoderFolder::Init(encoder);
        TEncoderFolder(encoder).UpdateSettings([](TEncoderSettings& Settings) { Settings.Dispenser = true; });
        // Without settings the store is the SQLite file of the home; one that is there already stays.
        if (!std::filesystem::exists(Home / "Client.mdb", ec))
            TDoorlockRecordManager::CreateTables(RecordStoreConnection(Home));
        // Written whole, then AppPath set in it: a run that stops before has left no settings.
        const std::filesystem::path draft = Home / "Option.ini.new";
        ReplaceFile(draft, SettingsFileText());
        TIniFile(draft).WriteString("DoorlockOption", "AppPath", PathToUtf8(encoder));
        std::filesystem::rename(draft, settings);
    } catch (const std::exception& e) {
        std::cerr << "keybridge: 无法建立主目录 " << PathToUtf8(Home) << ": " << e.what() << "\n";
        return 1;
    }
    std::cout << "keybridge: 已建立主目录 " << PathToUtf8(Home)
              << "：Option.ini（样本设置，AppPath=" << PathToUtf8(encoder)
              << "），虚拟发卡器（总有一张空白卡），空的记录库 Client.mdb\n";
    return 0;
}
