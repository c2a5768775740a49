// A shared library for the tests of loading one: two functions, one of them with an encoder library's
// leading underscore.

#if defined(_WIN32)
#define TEST_LIBRARY_EXPORT extern "C" __declspec(dllexport)
#else
#define TEST_LIBRARY_EXPORT extern "C" __attribute__((visibility("default")))
#endif

TEST_LIBRARY_EXPORT int OpenPort() {
    return 0;
}

TEST_LIBRARY_EXPORT void _beep() {}
