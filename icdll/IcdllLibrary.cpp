#include "icdll/IcdllLibrary.h"

#include <array>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "base/Os.h"
#include "base/PathText.h"
#include "icdll/CardData.h"

namespace {

// The library's function Name, called with the contract's calling convention.
template <class TResult, class... TArgs>
void Resolve(const Os::TSharedLibrary& Library, const std::string& File, const char* Name,
             std::function<TResult(TArgs...)>& Function) {
    using TPointer = TResult(ICDLL_CALL*)(TArgs...);
    const auto pointer = reinterpret_cast<TPointer>(Library.Function(Name));
    if (pointer == nullptr) throw std::runtime_error("发卡器库 " + File + " 中没有函数 " + Name);
    Function = pointer;
}

}  // namespace

std::string ShippedIcdllPath() {
    // Beside the program in a build, in the private library folder of an install (found by path, not by
    // the run path, which a sanitizer's own dlopen does not see).
    std::error_code ec;
    const std::filesystem::path folder = Os::ProgramFile(ec).parent_path();
    for (const std::filesystem::path& candidate :
         {folder / ShippedIcdll, folder / "../lib/keybridge" / ShippedIcdll}) {
        if (std::filesystem::exists(candidate, ec)) return PathToUtf8(candidate);
    }
    return ShippedIcdll;  // the system's search, as a last resort
}

std::string LibraryInHome(const std::filesystem::path& Home, const std::string& Library) {
    const std::filesystem::path file = PathFromUtf8(Library);
    if (file.empty() || file.is_absolute()) return Library;
    std::error_code ec;
    return std::filesystem::exists(Home / file, ec) ? PathToUtf8(Home / file) : Library;
}

TIcdllFunctions LoadIcdll(const std::string& File) {
    const std::string file = File.empty() ? ShippedIcdllPath() : File;
    // Never closed: see the header.
    std::string why;
    const std::optional<Os::TSharedLibrary> library = Os::TSharedLibrary::Load(file, why);
    if (!library) throw std::runtime_error("无法加载发卡器库 " + file + (why.empty() ? "" : ": " + why));
    TIcdllFunctions functions;
    Resolve(*library, file, "OpenPort", functions.OpenPort);
    Resolve(*library, file, "ClosePort", functions.ClosePort);
    Resolve(*library, file, "_beep", functions.Beep);
    Resolve(*library, file, "IssueCard", functions.IssueCard);
    Resolve(*library, file, "ReadCard", functions.ReadCard);
    Resolve(*library, file, "CancelCard", functions.CancelCard);
    // The table's callers hand the folder in UTF-8; a vendor's library takes it in the system's code page
    // (Windows' ANSI code page). A folder that the code page cannot name never reaches the library.
    functions.OpenPort = [open = std::move(functions.OpenPort)](int32_t Port, uint8_t* Path) -> uint8_t {
        if (Path == nullptr) return open(Port, Path);
        const std::optional<std::string> text = Os::Utf8ToSystemCodePage(GetBufferText(Path));
        if (!text) return ICDLL_OPEN_BAD_PATH;
        std::array<std::uint8_t, ICDLL_BUFFER_SIZE> buffer{};
        PutBufferText(buffer.data(), *text);
        return open(Port, buffer.data());
    };
    using TProblem = void(ICDLL_CALL*)(uint8_t*);
    if (const auto problem = reinterpret_cast<TProblem>(library->Function("OpenPortProblem"))) {
        functions.OpenProblem = [problem] {
            uint8_t text[ICDLL_BUFFER_SIZE] = {};
            problem(text);
            return std::string(reinterpret_cast<const char*>(text) + 1, text[0]);
        };
    }
    return functions;
}

std::string IcdllPathProblem(const std::string& Path) {
    if (Os::Utf8ToSystemCodePage(Path)) return "";
    return "系统路径 " + Path + " 中有系统代码页 " + Os::SystemCodePageName() +
           " 无法表示的字符，发卡器库收不到这个路径（请换一个只用该代码页字符的文件夹）";
}
