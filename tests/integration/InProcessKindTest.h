#pragma once
// The fixture of the in-process serve tests of the hand-tag, member-card and police kinds: a home where
// every kind has a port (tests/KindHome.h), the kind's entry procedure run in this process with a scripted
// device (or none), and requests sent to it over loopback. Main thread only.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/FrontEnd.h"
#include "host/MessageHandler.h"
#include "tests/app/KindHome.h"
#include "tests/host/TodaysLog.h"
#include "tests/integration/InProcessServer.h"
#include "wire/MessageFramer.h"

// TBase is the kind's device contract, Entry its entry procedure, Kind its number and TScripted the
// scripted device the tests drive.
template <class TBase, void (*Entry)(TFrontEnd&, TBase*), std::int32_t Kind, class TScripted>
class TInProcessKindTest : public ::testing::Test {
protected:
    // Runs the entry procedure with Device (null: none registered) until the fixture goes.
    void Serve(TBase* Device) {
        FServer = std::make_unique<TInProcessServer>([Device](TFrontEnd& Front) { Entry(Front, Device); });
        FLogged = LogEntries(FHome.Path()).size();
    }
    int Port() const { return FHome.Port(Kind); }
    // Sends one request and returns all that came back before the server closed the connection.
    std::string Ask(const std::string& Text) { return SendAndReadToClose(Port(), FrameMessage(Text)); }
    // Log entries since the last call (or since Serve).
    std::vector<std::string> NewLog() {
        auto entries = LogEntries(FHome.Path(), FLogged);
        FLogged += entries.size();
        return entries;
    }

    TKindHome FHome;
    TScripted FDevice;
    std::unique_ptr<TInProcessServer> FServer;
    std::size_t FLogged = 0;
};

// Fails every write the way a connection that the PMS has closed does.
class TBrokenConnection : public TConnection {
public:
    void Write(std::string_view) override { throw std::runtime_error("发送响应失败: Broken pipe"); }
};
