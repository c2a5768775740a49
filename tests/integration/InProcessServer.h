#pragma once
// An entry procedure run in the test's own process: a front end that serves like headless mode (the
// date-time formats, then the listener of the kind the entry procedure set) on a thread of its own, so
// the test can talk to it over loopback with a test device it drives directly.

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/FrontEnd.h"
#include "host/StatusSink.h"

class TInProcessServer : public TFrontEnd, public TStatusSink {
public:
    // Calls Entry with this front end on the server's thread and returns once the listener has started;
    // throws the listener's error when it could not start.
    explicit TInProcessServer(std::function<void(TFrontEnd&)> Entry);
    ~TInProcessServer() override;  // stops the listener and waits for the entry procedure to return
    TInProcessServer(const TInProcessServer&) = delete;
    TInProcessServer& operator=(const TInProcessServer&) = delete;

    // The listener's start and stop lines so far.
    std::vector<std::string> StatusLines() const;

private:
    void Run() override;
    void AppendStatusLine(const std::string& Line) override;

    mutable std::mutex FMutex;
    std::condition_variable FChanged;
    bool FStarted = false;
    bool FStopping = false;
    std::exception_ptr FError;
    std::vector<std::string> FLines;
    std::thread FThread;
};

// Connects to 127.0.0.1:Port, sends Bytes in one write and returns every message received, each with its
// NUL, until the server closes the connection. Throws std::runtime_error when it does not close in time.
std::string SendAndReadToClose(int Port, std::string_view Bytes);
