// The one list of kinds: each row is found by its number and by its name, and the key each row names for
// its port is the key its port setting is read from.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/KindList.h"
#include "host/InterfaceKind.h"
#include "host/ProcessState.h"
#include "host/SysOptionUnit.h"
#include "tests/app/KindHome.h"

namespace {

TEST(KindListTest, EveryRowIsFoundByItsNumberAndNameAndReadsItsOwnPortKey) {
    const TKindHome home;  // Option.ini: each row's PortKey with a port of its own
    ASSERT_FALSE(KindList().empty());
    EXPECT_EQ(KindList().front()->Name, "door-lock");  // the default of --kind
    std::set<std::int32_t> numbers;
    std::set<std::string_view> names, keys;
    for (const TInterfaceKind* kind : KindList()) {
        SCOPED_TRACE(std::string(kind->Name));
        EXPECT_TRUE(numbers.insert(kind->Number).second);
        EXPECT_TRUE(names.insert(kind->Name).second);
        EXPECT_TRUE(keys.insert(kind->PortKey).second);
        EXPECT_EQ(FindInterfaceKind(kind->Number), kind);
        EXPECT_EQ(FindInterfaceKind(kind->Name), kind);
        EXPECT_EQ(SysOption->*kind->PortNo, home.Port(kind->Number));
        EXPECT_NE(kind->CreateHandler, nullptr);
        EXPECT_NE(kind->Serve, nullptr);
        EXPECT_NE(kind->Check, nullptr);
    }
}

}  // namespace
