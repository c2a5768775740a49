#include "icdll/IcdllLibrary.h"

#include <dlfcn.h>

#include <stdexcept>

namespace {

template <class TFunction>
void Resolve(void* Library, const std::string& File, const char* Name, TFunction& Function) {
    Function = reinterpret_cast<TFunction>(::dlsym(Library, Name));
    if (Function == nullptr) throw std::runtime_error("发卡器库 " + File + " 中没有函数 " + Name);
}

}  // namespace

TIcdllFunctions LoadIcdll(const std::string& File) {
    const std::string file = File.empty() ? ShippedIcdll : File;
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
