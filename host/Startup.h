#pragma once
// Start-up steps 1 to 4 and shutdown steps 1 and 2 of the process-wide services, as one RAII object:
// Option, SysOption, LogFile and (when a starter is given) DoorlockRecordManager exist exactly while it
// lives. Construct and destroy on the main thread, with no listener running.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class TLogRetention;
struct TInterfaceKind;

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

    // Writes the start line of a run that serves Kind to the log: "keybridge <version> 已经启动: 主目录
    // <home>，接口类型 <kind>，监听端口 <port>，", the kind's link lines, each with "，", and the device's
    // status lines (or "没有设备"). The stop line "keybridge 已经停止" follows as the last entry, when the
    // services go. Once the kind's device is in the status report.
    void LogStart(const TInterfaceKind& Kind);

private:
    void Free();

    const std::filesystem::path FHome;
    std::unique_ptr<TLogRetention> FLogRetention;  // deletes old daily logs while the log exists
    std::shared_ptr<void> FRecordStore;
    bool FStarted = false;  // the start line is in the log: the stop line is owed
};

// Writes Text to today's log of Home when its settings keep a log and the file can be opened: for a start
// that ends before the services exist (a home that cannot be written or locked). Main thread, before the
// services and without them.
void LogWithoutServices(const std::filesystem::path& Home, const std::string& Text);
