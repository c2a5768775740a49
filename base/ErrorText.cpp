#include "base/ErrorText.h"

// No object here is destroyed at exit: a thread left in a stalled write may word its error while the
// process ends.

#include <algorithm>
#include <cctype>

namespace {

struct TCauseRow {
    TErrorCause Cause;
    const char* Text;
    std::errc Conditions[3];  // std::errc{} fills the rest
    const char* Words[5];     // pieces of the system's own text, in lower case; nullptr fills the rest
};

const TCauseRow CauseRows[] = {
    {TErrorCause::AddressInUse,
     "端口已被占用",
     {std::errc::address_in_use},
     {"address already in use", "address in use", "only one usage of each socket address"}},
    {TErrorCause::AccessDenied,
     "没有访问权限",
     {std::errc::permission_denied, std::errc::operation_not_permitted},
     {"permission denied", "access denied", "access is denied", "operation not permitted"}},
    {TErrorCause::NoSuchFile,
     "文件或文件夹不存在",
     {std::errc::no_such_file_or_directory},
     {"no such file or directory", "cannot find the file", "cannot find the path", "file not found",
      "path not found"}},
    {TErrorCause::FileInUse,
     "文件正被其他程序使用",
     {std::errc::device_or_resource_busy, std::errc::text_file_busy},
     {"sharing violation", "used by another process", "resource busy"}},
    {TErrorCause::ConnectionRefused,
     "连接被拒绝",
     {std::errc::connection_refused},
     {"connection refused", "actively refused"}},
    {TErrorCause::ConnectionReset,
     "连接被对方断开",
     {std::errc::connection_reset, std::errc::connection_aborted, std::errc::broken_pipe},
     {"connection reset", "forcibly closed", "broken pipe", "connection aborted"}},
    {TErrorCause::TimedOut, "等待超时", {std::errc::timed_out}, {"timed out", "timeout"}},
    {TErrorCause::HostNotFound,
     "找不到这个主机名",
     {},
     {"host not found", "name or service not known", "no such host", "temporary failure in name resolution",
      "no address associated"}},
    {TErrorCause::NetworkUnreachable,
     "网络不通",
     {std::errc::network_unreachable, std::errc::host_unreachable, std::errc::network_down},
     {"network is unreachable", "no route to host", "host is unreachable", "network is down"}},
    {TErrorCause::DiskFull,
     "磁盘已满",
     {std::errc::no_space_on_device},
     {"no space left on device", "disk full", "not enough space on the disk", "disk is full"}},
    {TErrorCause::ReadOnly, "文件系统只读", {std::errc::read_only_file_system}, {"read-only file system"}},
    {TErrorCause::IsAFolder, "这是文件夹，不是文件", {std::errc::is_a_directory}, {"is a directory"}},
    {TErrorCause::NotAFolder, "路径中的一段不是文件夹", {std::errc::not_a_directory}, {"not a directory"}},
    {TErrorCause::WrongFormat,
     "不是能加载的程序或库，或者 32 位和 64 位不符",
     {std::errc::executable_format_error},
     {"wrong elf class", "invalid elf header", "file too short", "not a valid win32 application",
      "bad exe format"}},
    {TErrorCause::DatabaseLocked, "数据库被其他程序锁定", {}, {"database is locked"}},
    {TErrorCause::NotADatabase, "文件不是数据库", {}, {"file is not a database"}},
    {TErrorCause::CannotWrite, "无法写入", {}, {"unable to write", "cannot write"}},
};

const TCauseRow* RowOf(TErrorCause Cause) {
    for (const TCauseRow& row : CauseRows)
        if (row.Cause == Cause) return &row;
    return nullptr;
}

std::string Bracketed(TErrorCause Cause, std::string_view Original) {
    const std::string original = OneLineMessage(Original);
    std::string text(CauseText(Cause));
    return original.empty() ? text : text + "（" + original + "）";
}

}  // namespace

TErrorCause ErrorCause(const std::error_code& Error) {
    if (!Error) return TErrorCause::Other;
    if (const TErrorCause native = NativeErrorCause(Error); native != TErrorCause::Other) return native;
    for (const TCauseRow& row : CauseRows)
        for (const std::errc condition : row.Conditions)
            if (condition != std::errc{} && Error == condition) return row.Cause;
    return ErrorCause(std::string_view(Error.message()));  // a library's own category (a resolver's, say)
}

TErrorCause ErrorCause(std::string_view Text) {
    std::string lower(Text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
    for (const TCauseRow& row : CauseRows)
        for (const char* words : row.Words)
            if (words != nullptr && lower.find(words) != std::string::npos) return row.Cause;
    return TErrorCause::Other;
}

std::string_view CauseText(TErrorCause Cause) {
    const TCauseRow* row = RowOf(Cause);
    return row != nullptr ? row->Text : "系统出错";
}

std::string OneLineMessage(std::string_view Message) {
    const auto space = [](char C) { return std::isspace(static_cast<unsigned char>(C)) != 0; };
    std::string line;
    for (std::size_t i = 0; i < Message.size();) {
        if (!space(Message[i])) {
            line += Message[i++];
            continue;
        }
        std::size_t end = i;
        bool lineBreak = false;
        for (; end < Message.size() && space(Message[end]); ++end)
            lineBreak = lineBreak || Message[end] == '\r' || Message[end] == '\n';
        if (lineBreak)
            line += ' ';  // the blanks around a line break become one
        else
            line.append(Message.substr(i, end - i));
        i = end;
    }
    const auto end = line.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : line.substr(0, end + 1);
}

std::string ErrorText(const std::error_code& Error) {
    return Bracketed(ErrorCause(Error), SystemMessage(Error));
}

std::string ErrorText(const std::exception& Error) {
    const auto* system = dynamic_cast<const std::system_error*>(&Error);
    if (system == nullptr) return ErrorText(std::string_view(Error.what()));
    // what() ends in the C++ library's message, which on Windows lacks the system's wording at times.
    std::string text = Error.what();
    const std::string library = system->code().message();
    const std::string own = SystemMessage(system->code());
    if (own != library && text.ends_with(library))
        text.replace(text.size() - library.size(), library.size(), own);
    TErrorCause cause = ErrorCause(system->code());
    if (cause == TErrorCause::Other) cause = ErrorCause(std::string_view(text));
    return Bracketed(cause, text);
}

std::string ErrorText(std::string_view Original) {
    const std::string original = OneLineMessage(Original);
    if (std::any_of(original.begin(), original.end(), [](unsigned char C) { return C >= 0x80; }))
        return original;
    return Bracketed(ErrorCause(std::string_view(original)), original);
}
