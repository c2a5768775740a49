#pragma once
// The PMS side of the tests over loopback: request and answer documents, a blocking client with a limit
// on every wait, a port held as another program would hold it, and (POSIX) a port free for a server.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/MessageFramer.h"

// A door-lock request document: the root DoorRequest with Type, and Children as <Item> elements in order.
std::string DoorRequest(const std::string& Type, const std::vector<std::string>& Children = {});
// The DoorResponse document of an answer.
std::string DoorAnswer(const std::string& Code, const std::string& Message, const std::string& CardNo);

#ifndef _WIN32
// A TCP port that nothing listens on and that stays this test process's own while it runs: taken outside
// the range the system hands out for outgoing connections (so a busy machine cannot take it meanwhile),
// reserved against other test processes by a lock file, and checked free by binding it.
int FreePort();
#endif

// Holds a TCP port on all IPv4 addresses, listening, as another program would, until released. Throws
// std::runtime_error when the port cannot be had.
class TPortHolder {
public:
    explicit TPortHolder(int Port);
    ~TPortHolder();
    TPortHolder(const TPortHolder&) = delete;
    TPortHolder& operator=(const TPortHolder&) = delete;
    void Release();

private:
    struct TState;
    std::unique_ptr<TState> FState;
};

// One blocking TCP connection to 127.0.0.1. Every wait is bounded, so a fault fails a test instead of
// hanging it. One thread at a time.
class TWireClient {
public:
    static constexpr std::chrono::seconds Patience{60};

    // From Source, a loopback address (127.0.0.0/8) when given. Throws std::runtime_error when nobody
    // accepts.
    explicit TWireClient(int Port, const std::string& Source = "");
    ~TWireClient();
    TWireClient(const TWireClient&) = delete;
    TWireClient& operator=(const TWireClient&) = delete;

    void Send(std::string_view Bytes);
    // The next answer without its NUL, or nothing when the server closes the connection first. Throws
    // std::runtime_error when neither happens in time.
    std::optional<std::string> Receive(std::chrono::milliseconds Timeout = Patience);
    // Closes the client's side at once.
    void Close();
    // Says that nothing more will be sent (a half-close); answers can still come.
    void CloseSending();
    // Closes with a reset, as a client that gives up abruptly: the connection can take nothing more.
    void Abort();

private:
    struct TState;
    std::unique_ptr<TState> FState;
    TMessageFramer FFramer{1 << 20};
};

// Sends one request on a fresh connection and returns the answer (nothing when the server closes first).
std::optional<std::string> Exchange(int Port, std::string_view Request);
