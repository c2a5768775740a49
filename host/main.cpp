// keybridge: the hotel interface server. Runs the start-up sequence, the door-lock entry procedure with
// the main window (or headless), and the shutdown sequence.

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "doorlock/DoorlockRecordManagerUnit.h"
#include "doorlock/IcDoorlockUnit.h"
#include "host/HeadlessFrontEnd.h"
#include "host/PasswordCommand.h"
#include "host/Startup.h"
#ifdef KEYBRIDGE_HAS_WINDOW
#include "host/WindowFrontEnd.h"
#endif

namespace {

const char* const Usage =
    "Usage: keybridge [--home DIR] [--headless | --create-database | --set-password]\n"
    "\n"
    "Hotel interface server: the PMS issues, reads and erases guest key cards over TCP.\n"
    "\n"
    "  --home DIR   folder of Option.ini, the daily log and Client.mdb (default: the program's folder)\n"
    "  --headless   run without a window; status lines go to standard output, SIGINT or SIGTERM stops\n"
    "  --create-database\n"
    "               create the tables T_Room and T_IssueCardRecord in the configured database and exit\n"
    "  --set-password\n"
    "               store a new administrator password in Option.ini and exit; asks twice without echo on\n"
    "               a terminal, otherwise reads one line of standard input\n"
    "  --help       show this help and exit\n"
    "  --version    show the version and exit\n";

struct TCommandLine {
    std::filesystem::path Home;
    bool Headless = false;
    bool CreateDatabase = false;
    bool SetPassword = false;
};

std::filesystem::path ProgramFolder() {
    std::error_code ec;
    auto exe = std::filesystem::canonical("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path() : exe.parent_path();
}

// Exits with code 0 for --help and --version, 2 for a command line it does not understand.
TCommandLine ParseCommandLine(int argc, char** argv) {
    TCommandLine cl;
    auto fail = [](const std::string& message) {
        std::cerr << "keybridge: " << message << "\nTry 'keybridge --help'.\n";
        std::exit(2);
    };
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help") {
            std::cout << Usage;
            std::exit(0);
        } else if (arg == "--version") {
            std::cout << "keybridge " << KEYBRIDGE_VERSION << "\n";
            std::exit(0);
        } else if (arg == "--headless") {
            cl.Headless = true;
        } else if (arg == "--create-database") {
            cl.CreateDatabase = true;
        } else if (arg == "--set-password") {
            cl.SetPassword = true;
        } else if (arg == "--home") {
            if (++i == argc) fail("--home needs a folder");
            cl.Home = argv[i];
        } else {
            fail("unknown option '" + std::string(arg) + "'");
        }
    }
    if (cl.Home.empty()) cl.Home = ProgramFolder();
    std::error_code ec;
    if (!std::filesystem::is_directory(cl.Home, ec)) fail("no such folder: " + cl.Home.string());
#ifndef KEYBRIDGE_HAS_WINDOW
    cl.Headless = true;
#endif
    return cl;
}

// The program never creates tables on its own; this makes the empty store once, before the first run.
int CreateDatabase(const std::filesystem::path& Home) {
    try {
        TDoorlockRecordManager::CreateTables(TProcessServices::DatabaseConnection(Home));
    } catch (const std::exception& e) {
        std::cerr << "keybridge: cannot create the database of " << Home.string() << ": " << e.what() << "\n";
        return 1;
    }
    std::cout << "keybridge: created the tables T_Room and T_IssueCardRecord in the database of "
              << Home.string() << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    TCommandLine cl = ParseCommandLine(argc, argv);
    if (cl.CreateDatabase) return CreateDatabase(cl.Home);
    if (cl.SetPassword) return RunSetPasswordCommand(cl.Home);
    if (cl.Headless) THeadlessFrontEnd::BlockStopSignals();
    try {
        TProcessServices services(cl.Home);   // steps 1 to 4; shutdown when it goes
        std::unique_ptr<TFrontEnd> frontEnd;  // step 5
#ifdef KEYBRIDGE_HAS_WINDOW
        if (!cl.Headless) frontEnd = CreateWindowFrontEnd(argc, argv);
#endif
        if (!frontEnd) frontEnd = std::make_unique<THeadlessFrontEnd>();

        auto device = std::make_unique<TIcDoorlock>();  // step 6: the result does not stop start-up
        device->Open();
        RunDoorlockInterface(*frontEnd, device.get());  // step 7
        device->Close();                                // step 8
    } catch (const std::exception& e) {
        std::cerr << "keybridge: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
