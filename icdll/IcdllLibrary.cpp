#include "icdll/IcdllLibrary.h"

#include <dlfcn.h>

#include <filesystem>
#include <stdexcept>

namespace {

template <class TFunction>
void Resolve(void* Library, const std::string& File, const char* Name, TFunction& Function) {
    Function = reinterpret_cast<TFunction>(::dlsym(Library, Name));
    if (Function == nullptr) throw std::runtime_error("发卡器库 " + File + " 中没有函数 " + Name);
}

}  // namespace

std::string ShippedIcdllPath() {
    // Beside the program in a build, in the private library folder of an install (found by path, not by
    // the run path, which a sanitizer's own dlopen does not see).
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::canonical("/proc/self/exe", ec).parent_path();
    for (const std::filesystem::path& candidate :
         {folder / ShippedIcdll, folder / "../lib/keybridge" / ShippedIcdll}) {
        if (std::filesystem::exists(candidate, ec)) return candidate.string();
    }
    return ShippedIcdll;  // the system's search, as a last resort
}

TIcdllFunctions LoadIcdll(const std::string& File) {
    const std::string file = File.empty() ? ShippedIcdllPath() : File;
    // Never closed: see the header.
    void* library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = ::dlerror();
        throw std::runtime_error("无法加载发卡器库 " + file +
                                 (why != nullptr ? std::string(": ") + why : ""));
    }
    TIcdllFunctions functions;
    Resolve(library, file, "OpenPort", functions.OpenPort);
    Resolve(library, file, "ClosePort", functions.ClosePort);
    Resolve(library, file, "_beep", functions.Beep);
    Resolve(library, file, "IssueCard", functions.IssueCard);
    Resolve(library, file, "ReadCard", functions.ReadCard);
    Resolve(library, file, "CancelCard", functions.CancelCard);
    return functions;
}
