#pragma once
// Start-up steps 1 to 4 and shutdown steps 1 and 2 of the process-wide services, as one RAII object:
// Option, SysOption, LogFile and DoorlockRecordManager exist exactly while it lives. Tests use it as
// their fixture. Construct and destroy on the main thread, with no listener running.

#include <filesystem>
#include <memory>
#include <string>

class TLogRetention;

class TProcessServices {
public:
    // Home is the folder of Option.ini, the daily log and Client.mdb.
    explicit TProcessServices(const std::filesystem::path& Home);
    ~TProcessServices();
    TProcessServices(const TProcessServices&) = delete;
    TProcessServices& operator=(const TProcessServices&) = delete;

    static std::filesystem::path OptionFile(const std::filesystem::path& Home) { return Home / "Option.ini"; }
    // [Database] Connection of Option.ini, or the SQLite file Client.mdb in Home.
    static std::string DatabaseConnection(const std::filesystem::path& Home);

private:
    std::unique_ptr<TLogRetention> FLogRetention;  // deletes old daily logs while the log exists
};
