#pragma once
// Start-up steps 1 to 4 and shutdown steps 1 and 2 of the process-wide services, as one RAII object:
// Option, SysOption, LogFile and (when a starter is given) DoorlockRecordManager exist exactly while it
// lives. Construct and destroy on the main thread, with no listener running.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class TLogRetention;

// Start-up step 4: starts the record store of Home and returns what keeps it; freeing that frees the
// store. An error is logged, and start-up goes on.
using TRecordStoreStarter = std::function<std::shared_ptr<void>(const std::filesystem::path& Home)>;

// What start-up does when Option.ini exists but cannot be read or is not text.
enum class TUnreadableSettings {
    Stop,   // log the reason and throw std::runtime_error with it, before the record store starts
    Report  // a problem line in the status report (keybridge --check)
};

class TProcessServices {
public:
    // Home is the folder of Option.ini, the daily log and Client.mdb. Settings that do not parse, and a
    // home that cannot be written, go to the status report.
    explicit TProcessServices(const std::filesystem::path& Home,
                              const TRecordStoreStarter& StartRecordStore = {},
                              TUnreadableSettings OnUnreadable = TUnreadableSettings::Stop);
    ~TProcessServices();
    TProcessServices(const TProcessServices&) = delete;
    TProcessServices& operator=(const TProcessServices&) = delete;

    static std::filesystem::path OptionFile(const std::filesystem::path& Home) { return Home / "Option.ini"; }

private:
    void Free();

    std::unique_ptr<TLogRetention> FLogRetention;  // deletes old daily logs while the log exists
    std::shared_ptr<void> FRecordStore;
};
