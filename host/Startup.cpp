#include "host/Startup.h"

#include <exception>

#include "doorlock/DoorlockRecordManagerUnit.h"
#include "host/Globals.h"
#include "host/IniFile.h"
#include "host/LogFileUnit.h"
#include "host/LogRetentionUnit.h"
#include "host/OptionUnit.h"
#include "host/SysOptionUnit.h"

TProcessServices::TProcessServices(const std::filesystem::path& Home) {
    const std::string optionFile = OptionFile(Home).string();
    Option = new TOption(optionFile);
    Option->Load();
    SysOption = new TSysOption(optionFile);
    SysOption->Load();
    LogFile = new TLogFile(TLogFile::FileNameFor(Home, Now()));
    FLogRetention = std::make_unique<TLogRetention>(Home, SysOption->LogKeepDays);
    DoorlockRecordManager = new TDoorlockRecordManager();
    try {
        DoorlockRecordManager->Open(DatabaseConnection(Home));
    } catch (const std::exception& e) {  // the program runs on; each operation will try again
        WriteLog(e.what());
    }
}

TProcessServices::~TProcessServices() {
    FLogRetention.reset();  // its thread writes the log
    delete DoorlockRecordManager;
    DoorlockRecordManager = nullptr;
    delete LogFile;
    LogFile = nullptr;
    delete SysOption;
    SysOption = nullptr;
    delete Option;
    Option = nullptr;
}

std::string TProcessServices::DatabaseConnection(const std::filesystem::path& Home) {
    std::string configured = TIniFile(OptionFile(Home)).ReadString("Database", "Connection", "");
    return configured.empty() ? TDoorlockRecordManager::SqliteConnectionString(Home / "Client.mdb")
                              : configured;
}
