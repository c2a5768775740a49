#pragma once
// Every device carries one lock. Whoever drives a device holds it for the call (and, for a police
// record, until the record is rendered), so two requests, or a request and a test dialog, never drive
// the same device at once. Recursive, so a driver may take it again inside its own operations.

#include <mutex>

class TDeviceLock {
public:
    std::unique_lock<std::recursive_mutex> Lock() const { return std::unique_lock(FMutex); }

private:
    mutable std::recursive_mutex FMutex;
};
