# The libraries of others, under one name on every system: keybridge_asio, PkgConfig::SODIUM,
# pugixml::pugixml, SQLite::SQLite3 and keybridge_soci. On Linux Debian's packages; on Windows (a MinGW-w64
# cross-build, cmake/mingw-*.cmake) the same libraries cross-built from Debian's source packages by
# scripts/build-windows.sh into one prefix per architecture, linked statically.

find_package(Threads REQUIRED)

if(WIN32)
    set(KEYBRIDGE_WINDOWS_DEPS "" CACHE PATH
        "The cross-built libraries of this architecture (include/ and lib/), made by scripts/build-windows.sh")
    if(NOT EXISTS "${KEYBRIDGE_WINDOWS_DEPS}/lib/libsodium.a")
        message(FATAL_ERROR "no cross-built libraries in KEYBRIDGE_WINDOWS_DEPS '${KEYBRIDGE_WINDOWS_DEPS}': "
                            "scripts/build-windows.sh builds them")
    endif()
    # Searched like the cross prefix of the toolchain: the packages' CMake files and the bare libraries.
    list(APPEND CMAKE_FIND_ROOT_PATH ${KEYBRIDGE_WINDOWS_DEPS})
    list(APPEND CMAKE_PREFIX_PATH /)

    add_library(PkgConfig::SODIUM STATIC IMPORTED)
    set_target_properties(PkgConfig::SODIUM PROPERTIES
        IMPORTED_LOCATION ${KEYBRIDGE_WINDOWS_DEPS}/lib/libsodium.a
        INTERFACE_INCLUDE_DIRECTORIES ${KEYBRIDGE_WINDOWS_DEPS}/include
        INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC
        INTERFACE_LINK_LIBRARIES advapi32)  # its random bytes (RtlGenRandom)

    # Debian's standalone Asio headers, from a folder that holds them alone: the whole system include
    # folder would put glibc's headers before MinGW's.
    find_path(KEYBRIDGE_SYSTEM_ASIO_DIR asio.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
              REQUIRED)
    set(asio_root ${PROJECT_BINARY_DIR}/asio-include)
    file(MAKE_DIRECTORY ${asio_root})
    foreach(entry asio asio.hpp)
        if(NOT EXISTS ${asio_root}/${entry})
            file(CREATE_LINK ${KEYBRIDGE_SYSTEM_ASIO_DIR}/${entry} ${asio_root}/${entry} SYMBOLIC)
        endif()
    endforeach()
    add_library(keybridge_asio INTERFACE)
    target_include_directories(keybridge_asio SYSTEM INTERFACE ${asio_root})
    target_compile_definitions(keybridge_asio INTERFACE ASIO_STANDALONE)
    target_link_libraries(keybridge_asio INTERFACE ws2_32 mswsock)
else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
    find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
    add_library(keybridge_asio INTERFACE)
    target_include_directories(keybridge_asio INTERFACE ${ASIO_INCLUDE_DIR})
    target_compile_definitions(keybridge_asio INTERFACE ASIO_STANDALONE)
endif()

find_package(pugixml REQUIRED)
find_package(SQLite3 REQUIRED)

# SOCI has no CMake package on Debian: its core library and headers, found by name.
find_path(SOCI_INCLUDE_DIR soci/soci.h REQUIRED)
add_library(keybridge_soci INTERFACE)
target_include_directories(keybridge_soci INTERFACE ${SOCI_INCLUDE_DIR})
if(WIN32)
    # The backends that a Windows program offers (SQLite, and ODBC for a database the hotel runs), linked
    # in and registered at start (doorlock/StoreBackends.h), so that no backend DLL is looked for.
    foreach(part core sqlite3 odbc)
        find_library(SOCI_${part}_LIBRARY soci_${part}_4_0 REQUIRED)
    endforeach()
    target_link_libraries(keybridge_soci INTERFACE ${SOCI_sqlite3_LIBRARY} ${SOCI_odbc_LIBRARY} ${SOCI_core_LIBRARY}
                                                   SQLite::SQLite3 odbc32)
    target_compile_definitions(keybridge_soci INTERFACE KEYBRIDGE_SOCI_LINKED_BACKENDS)
else()
    # The backends (sqlite3, postgresql, odbc) are loaded by name at run time, as the connection string
    # asks.
    find_library(SOCI_CORE_LIBRARY soci_core REQUIRED)
    target_link_libraries(keybridge_soci INTERFACE ${SOCI_CORE_LIBRARY})
endif()
# Debian's libsoci_core exports no type info for its statement classes, which UBSan's vptr check needs:
# sources that include SOCI are built without that one check.
set(KEYBRIDGE_SOCI_SOURCE_OPTIONS $<$<BOOL:${KEYBRIDGE_SANITIZE}>:-fno-sanitize=vptr>)
