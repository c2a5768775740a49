#include "doorlock/StoreBackends.h"

#include <mutex>

#ifdef KEYBRIDGE_SOCI_LINKED_BACKENDS
// Declared here rather than through the backends' headers, which bring the system's database headers.
namespace soci {
extern "C" {
void register_factory_sqlite3();
void register_factory_odbc();
}
}  // namespace soci
#endif

void RegisterLinkedStoreBackends() {
#ifdef KEYBRIDGE_SOCI_LINKED_BACKENDS
    static std::once_flag once;
    std::call_once(once, [] {
        soci::register_factory_sqlite3();
        soci::register_factory_odbc();
    });
#endif
}
