# The Windows build (a MinGW-w64 cross-build, cmake/mingw-*.cmake): the encoder host's side alone, that is
# base, the encoder library with its loader and tool, the link and encoder-host, and the unit tests that
# run on Windows. No window, no record store, no XML: those stay on the server. Included by the top-level
# CMakeLists.txt in place of its own dependencies and layers.

# libsodium, static, cross-built by scripts/build-windows.sh into this prefix. The same target name as
# pkg-config's on Linux.
set(KEYBRIDGE_SODIUM_PREFIX "" CACHE PATH "The cross-built libsodium (its include/ and lib/libsodium.a)")
if(NOT EXISTS "${KEYBRIDGE_SODIUM_PREFIX}/lib/libsodium.a")
    message(FATAL_ERROR "no libsodium.a in KEYBRIDGE_SODIUM_PREFIX '${KEYBRIDGE_SODIUM_PREFIX}': "
                        "scripts/build-windows.sh builds it")
endif()
add_library(PkgConfig::SODIUM STATIC IMPORTED)
set_target_properties(PkgConfig::SODIUM PROPERTIES
    IMPORTED_LOCATION ${KEYBRIDGE_SODIUM_PREFIX}/lib/libsodium.a
    INTERFACE_INCLUDE_DIRECTORIES ${KEYBRIDGE_SODIUM_PREFIX}/include
    INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC
    INTERFACE_LINK_LIBRARIES advapi32)  # its random bytes (RtlGenRandom)

# Debian's standalone Asio headers, from a folder that holds them alone: the whole system include folder
# would put glibc's headers before MinGW's.
find_path(KEYBRIDGE_SYSTEM_ASIO_DIR asio.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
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

add_subdirectory(base)
add_subdirectory(icdll)
add_subdirectory(link)
add_subdirectory(encoderhost)
if(KEYBRIDGE_TESTS)
    add_subdirectory(tests/windows)
endif()
