#include "tests/integration/InProcessServer.h"
#include "tests/integration/LoopbackClient.h"

#include "base/DateTime.h"
#include "base/ThreadRules.h"
#include "host/Listener.h"
#include "host/ProcessState.h"

TInProcessServer::TInProcessServer(std::function<void(TFrontEnd&)> Entry) {
    FThread = std::thread([this, Entry = std::move(Entry)] {
        const TMainThreadStandIn mainThread;  // the thread does what the program's main thread does
        try {
            Entry(*this);
        } catch (...) {
            std::lock_guard lock(FMutex);
            FError = std::current_exception();
            // Set on failure too, or the constructor would wait forever.
            FStarted = true;
            FChanged.notify_all();
        }
    });
    std::unique_lock lock(FMutex);
    FChanged.wait(lock, [this] { return FStarted; });
    if (FError) {
        lock.unlock();
        // A throwing constructor skips the destructor, and destroying a joinable std::thread
        // terminates the process.
        FThread.join();
        std::rethrow_exception(FError);
    }
}

TInProcessServer::~TInProcessServer() {
    {
        std::lock_guard lock(FMutex);
        FStopping = true;
        FChanged.notify_all();
    }
    FThread.join();
}

std::vector<std::string> TInProcessServer::StatusLines() const {
    std::lock_guard lock(FMutex);
    return FLines;
}

void TInProcessServer::Run() {
    SetProcessDateTimeFormats();
    TListener listener(*this, ListenerSettingsFor(*FindInterfaceKind(InterfaceKind)));
    listener.StartServer();
    std::unique_lock lock(FMutex);
    FStarted = true;
    FChanged.notify_all();
    FChanged.wait(lock, [this] { return FStopping; });
    // Stopping may append a status line, which takes FMutex and would deadlock if it were still
    // held here.
    lock.unlock();
    listener.StopServer();
}

void TInProcessServer::AppendStatusLine(const std::string& Line) {
    std::lock_guard lock(FMutex);
    FLines.push_back(Line);
}

std::string SendAndReadToClose(int Port, std::string_view Bytes) {
    TWireClient client(Port);
    client.Send(Bytes);
    // Messages "a" and "b" give four bytes: a, NUL, b, NUL.
    std::string received;
    while (std::optional<std::string> message = client.Receive()) received += *message + '\0';
    return received;
}
