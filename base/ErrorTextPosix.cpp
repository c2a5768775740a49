#include "base/ErrorText.h"

// A POSIX system's errors are errno values, which std::errc names every one of.
TErrorCause NativeErrorCause(const std::error_code&) {
    return TErrorCause::Other;
}

std::string SystemMessage(const std::error_code& Error) {
    return OneLineMessage(Error.message());
}
