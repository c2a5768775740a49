// libFuzzer target for what a PMS can send: a byte stream, framed at NULs as it arrives in pieces,
// each request decoded and handled by the door-lock handler over a device that always succeeds. A
// handler may throw (the listener then closes the connection); anything else is a finding.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "base/TextCodec.h"
#include "doorlock/DoorlockMessageHandlerUnit.h"
#include "host/OptionUnit.h"
#include "host/ProcessState.h"
#include "host/SysOptionUnit.h"
#include "tests/doorlock/FakeDoorlock.h"
#include "wire/MessageFramer.h"

namespace {

// Every call succeeds.
TFakeDoorlock& Device() {
    static TFakeDoorlock device;
    return device;
}

// An answer is one document ended by its only NUL.
class TCheckedConnection : public TConnection {
public:
    void Write(std::string_view Bytes) override {
        if (Bytes.empty() || Bytes.find('\0') != Bytes.size() - 1) __builtin_trap();
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static TSysOption options("");       // defaults: no delays, no record store; no LogFile, so no log
    static TOption doorlockOptions("");  // defaults: the encoder's time limit
    SysOption = &options;
    Option = &doorlockOptions;
    Doorlock = &Device();
    SetProcessDateTimeFormats();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size == 0) return 0;
    Device().Forget();                                  // its notes of earlier inputs would only grow
    const std::size_t step = std::size_t{Data[0]} + 1;  // the stream arrives in pieces of 1 to 256 bytes
    const std::string_view stream(reinterpret_cast<const char*>(Data) + 1, Size - 1);
    TMessageFramer framer;
    TCheckedConnection connection;
    for (std::size_t at = 0; at < stream.size(); at += step) {
        framer.Append(stream.substr(at, step));
        std::string request;
        TMessageFramer::TResult result;
        while ((result = framer.Next(request)) == TMessageFramer::TResult::Ready) {
            if (request.size() > MaxRequestLength || request.find('\0') != std::string::npos)
                __builtin_trap();
            try {
                TDoorlockMessageHandler(nullptr).HandleMessage(connection, Utf8OrEmpty(request));
            } catch (const std::exception&) {  // the listener closes the connection; nothing else happens
            }
        }
        if (result == TMessageFramer::TResult::TooLong) return 0;
    }
    return 0;
}
