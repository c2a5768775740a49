#include "base/Service.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const Service::TProgram Program{.Command = "encoder-host",
                                .Name = "KeybridgeEncoderHost",
                                .DisplayName = "keybridge 发卡器主机",
                                .Description = "",
                                .Unit = "keybridge-encoder-host",
                                .Homes = "/var/lib/keybridge-encoder-host"};

// An instance's name goes into a service's name, a systemd unit's and a folder's: what fits all of them,
// on every system, and nothing that would change what a command line or a path means.
TEST(ServiceTest, InstanceNames) {
    const struct {
        std::string Instance;
        bool Fits;
    } cases[] = {
        {"", true},  // the default instance
        {"desk1", true},
        {"Desk_2-west", true},
        {std::string(32, 'a'), true},
        {std::string(33, 'a'), false},
        {"two words", false},
        {"a/b", false},
        {"a\\b", false},
        {"..", false},
        {"a\"b", false},
        {"a@b", false},
        {"房间", false},
        {"a$b", false},
    };
    for (const auto& c : cases) {
        const auto problem = Service::InstanceProblem(c.Instance);
        EXPECT_EQ(!problem, c.Fits) << c.Instance;
        if (problem) {
            EXPECT_NE(problem->find(c.Instance), std::string::npos) << *problem;
        }
    }
}

TEST(ServiceTest, TheDefaultInstanceKeepsTheProgramsServiceName) {
    EXPECT_EQ(Service::ServiceName(Program, ""), "KeybridgeEncoderHost");
    EXPECT_EQ(Service::ServiceName(Program, "desk1"), "KeybridgeEncoderHost@desk1");
    EXPECT_EQ(Service::InstanceOption(""), "");
    EXPECT_EQ(Service::InstanceOption("desk1"), " --name desk1");
}

// Where systemd runs the services, the commands refuse and name the unit, an instance's home and the
// command that starts one.
TEST(ServiceTest, TheCommandsNameTheSystemdUnitWhereThereIsOne) {
    const auto refused = Service::CommandsRefused(Program);
#ifdef _WIN32
    EXPECT_FALSE(refused);
#else
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->find("keybridge-encoder-host@.service"), std::string::npos) << *refused;
    EXPECT_NE(refused->find("systemctl enable --now keybridge-encoder-host@NAME"), std::string::npos);
    EXPECT_NE(refused->find("/var/lib/keybridge-encoder-host/NAME"), std::string::npos);
    EXPECT_EQ(Service::Install(Program, "desk1", {"--service"}), 2);
    EXPECT_EQ(Service::Uninstall(Program, "desk1"), 2);
    EXPECT_EQ(Service::Run(Program, "", [](const auto&) { return 0; }), 2);
#endif
}

}  // namespace
