#pragma once
// The ICDLL library's calls as a test makes them, and a fixture with a lock-system folder of its own whose
// port is closed after each test.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "icdll/CardData.h"
#include "icdll/ICDLL.h"
#include "tests/icdll/TempLockSystem.h"

namespace VirtualEncoderCalls {

inline const std::string CardA = "00100201524031514202403171230";
inline const std::string CardB = "00300401024050112002405031100";

inline std::uint8_t Open(const std::string& Path, std::int32_t Port = 0) {
    std::uint8_t buffer[ICDLL_BUFFER_SIZE] = {};
    PutBufferText(buffer, Path);
    return OpenPort(Port, buffer);
}

inline std::uint8_t Issue(const std::string& Data) {
    std::uint8_t buffer[ICDLL_BUFFER_SIZE] = {};
    PutBufferText(buffer, Data);
    return IssueCard(buffer, 0);
}

struct TRead {
    std::uint8_t Code;
    std::string Data;
    std::int32_t Number;
};

inline TRead Read(std::int32_t Capacity = 255) {
    std::uint8_t buffer[ICDLL_BUFFER_SIZE] = {};
    std::int32_t number = -1;
    const std::uint8_t code = ReadCard(buffer, Capacity, &number);
    return {code, GetBufferText(buffer), number};
}

class VirtualEncoderTest : public ::testing::Test {
protected:
    void TearDown() override { ClosePort(); }
    std::string Root() const { return Encoder.Root.string(); }

    TTempLockSystem Encoder;
};

}  // namespace VirtualEncoderCalls
