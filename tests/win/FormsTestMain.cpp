// The main of the Windows form tests: one application of the native forms for the whole run, on the main
// thread, as the programs have it.

#include <gtest/gtest.h>

#include "win/WinApplication.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const TWinApplication application;
    return RUN_ALL_TESTS();
}
