#pragma once
// [DoorlockOption] settings of the card encoder. Written only on the main thread (option dialog);
// PortName and AppPath are read on the main thread and, under the device lock, by the encoder driver.

#include <cstdint>
#include <string>

class TOption {
public:
    explicit TOption(std::string FileName);  // reads nothing

    void Load();
    void Save();  // raises std::runtime_error "Unable to write to <path>"
    // 0 for "COM1" ... 5 for "COM6" (exact, case-sensitive); -1 for any other name.
    int PortIndex() const;

    std::string FileName;
    std::string AppPath;
    std::string PortName = "COM1";
    std::string DoorlockType = "RF";
    std::int32_t DbType = 0;
};
