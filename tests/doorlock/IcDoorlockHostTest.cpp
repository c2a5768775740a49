// The IC card encoder driver over an encoder host in this process, behind a relay so that a host started
// again can take the first one's place: a write whose outcome cannot be known is said in the window's
// problems until the clerk has read the card.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "doorlock/DoorlockRecordManagerUnit.h"
#include "doorlock/IcDoorlockUnit.h"
#include "doorlock/RecordStoreStartup.h"
#include "encoderhost/HostServer.h"
#include "host/OptionUnit.h"
#include "host/ProcessState.h"
#include "host/StatusReport.h"
#include "link/EncoderKey.h"
#include "tests/app/TestHome.h"
#include "tests/icdll/TempLockSystem.h"
#include "tests/integration/TcpRelay.h"

namespace {

using namespace std::chrono_literals;

// An encoder host serving the shipped library on a port of its choice, from a thread of its own.
class THostRun {
public:
    explicit THostRun(const TEncoderKey& Key)
        : FServer(LoadIcdll(""), Key, THostLimits{.StopWait = 100ms}, [](const std::string&) {}) {
        FServer.Listen(0);
        FServing = std::thread([this] { FServer.Run(); });
    }
    ~THostRun() {
        FServer.Stop();
        FServing.join();
    }
    int Port() const { return FServer.Port(); }

private:
    THostServer FServer;
    std::thread FServing;
};

bool HasProblem(const std::string& Part) {
    for (const std::string& problem : CurrentProblems())
        if (problem.find(Part) != std::string::npos) return true;
    return false;
}

TEST(IcDoorlockHostTest, AWriteWhoseOutcomeCannotBeKnownIsAProblemUntilTheCardIsRead) {
    TTempLockSystem encoder;
    encoder.Put(TCardKind::Blank);
    const std::filesystem::path home = encoder.Root / "home";
    std::filesystem::create_directory(home);
    TDoorlockRecordManager::CreateTables(RecordStoreConnection(home));
    const TProcessGuard process(home);
    WriteNewKeyFile(home / "link.key");
    const TEncoderKey key = ReadKeyFile(home / "link.key");
    TTcpRelay relay;
    Option->AppPath = encoder.Root.string();
    Option->EncoderHost = "127.0.0.1:" + std::to_string(relay.Port());
    Option->EncoderKeyFile = "link.key";
    Option->DeviceTimeoutSeconds = 1;

    auto first = std::make_unique<THostRun>(key);
    relay.SetTarget(first->Port());
    TIcDoorlock device;
    ASSERT_TRUE(device.Open());
    encoder.Folder().UpdateSettings([](TEncoderSettings& s) { s.HoldMs = 3000; });  // written, then held
    std::int64_t cardNo = 0;
    std::promise<std::optional<std::int64_t>> written;
    try {
        device.IssueCard("R1", "1", "2", "15", "Guest", EncodeDateTime(2024, 3, 15, 14, 20, 0, 0), 0,
                         EncodeDateTime(2099, 3, 17, 12, 30, 0, 0), 0, false, cardNo);
        ADD_FAILURE() << "the write was answered";
    } catch (const ELateCardWrite& e) {
        e.WhenWritten([&](std::optional<std::int64_t> CardNo) { written.set_value(CardNo); });
    }
    first.reset();  // the host goes while the encoder holds it
    encoder.Folder().UpdateSettings([](TEncoderSettings& s) { s.HoldMs = 0; });
    THostRun second(key);
    relay.SetTarget(second.Port());

    auto outcome = written.get_future();
    ASSERT_EQ(outcome.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(outcome.get(), std::nullopt);  // not known to be written
    const std::string problem =
        "房间(15)的卡在应答发卡失败之后是否写成：主机在答复之前重新启动过，结果无法得知，请读卡确认";
    EXPECT_TRUE(HasProblem(problem));
    EXPECT_TRUE(device.ReadCard(cardNo));  // the card was written after all
    EXPECT_EQ(cardNo, 20152403151420);
    EXPECT_FALSE(HasProblem("结果无法得知"));
    device.Close();
}

}  // namespace
