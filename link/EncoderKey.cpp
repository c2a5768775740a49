#include "link/EncoderKey.h"

#include <sodium.h>

#include <optional>
#include <stdexcept>
#include <string_view>

#include "base/ErrorText.h"
#include "base/Os.h"
#include "base/PathText.h"

void StartSodium() {
    if (sodium_init() < 0) throw std::runtime_error("无法初始化 libsodium");
}

namespace {

// Without the blanks around it, in place: a copy of the key's text would outlive the wipe.
std::string_view Trimmed(std::string_view Text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!Text.empty() && blank(Text.front())) Text.remove_prefix(1);
    while (!Text.empty() && blank(Text.back())) Text.remove_suffix(1);
    return Text;
}

std::string Named(const std::filesystem::path& File) {
    return "密钥文件 " + PathToUtf8(File);
}

}  // namespace

TEncoderKey::~TEncoderKey() {
    sodium_memzero(Bytes.data(), Bytes.size());
}

void WriteNewKeyFile(const std::filesystem::path& File) {
    StartSodium();
    TEncoderKey key;
    randombytes_buf(key.Bytes.data(), key.Bytes.size());
    std::string text(TEncoderKey::Size * 2 + 1, '\0');
    sodium_bin2hex(text.data(), text.size(), key.Bytes.data(), key.Bytes.size());
    text.back() = '\n';

    std::error_code error;
    Os::TFile file =
        Os::OpenFile(File, {.Access = Os::TAccess::ReadWrite, .Create = true, .Exclusive = true}, error);
    if (!error) error = Os::WriteAt(file, 0, text);
    if (!error) error = Os::FlushToDisk(file);
    sodium_memzero(text.data(), text.size());
    if (error == std::errc::file_exists)
        throw std::runtime_error(Named(File) + " 已经存在，没有覆盖（换一个文件名，或先移走旧的）");
    if (error) {
        if (file.IsOpen()) {
            file.Close();
            std::error_code ignored;
            std::filesystem::remove(File, ignored);
        }
        throw std::runtime_error(Named(File) + " 无法写入: " + ErrorText(error));
    }
}

TEncoderKey ReadKeyFile(const std::filesystem::path& File) {
    StartSodium();
    // As ssh refuses a private key that others may read: whoever could read it may have copied it.
    if (const std::optional<Os::TOthersAccess> open = Os::OthersMayAccess(File))
        throw std::runtime_error(Named(File) + " 的权限是 " + open->Mode +
                                 "，所有者以外的用户也能访问，拒绝使用（请执行 " + open->Fix + "）");
    Os::TFileContents contents = Os::ReadWholeFile(File);
    switch (contents.Outcome) {
        case Os::TFileContents::Read:
            break;
        case Os::TFileContents::Missing:
            throw std::runtime_error(Named(File) + " 不存在（用 encoder-host --new-key 生成）");
        case Os::TFileContents::Failed:
            throw std::runtime_error(Named(File) + " 无法读取: " + ErrorText(contents.Error));
        default:
            throw std::runtime_error(Named(File) + " 不是普通文件");
    }
    const std::string_view text = Trimmed(contents.Bytes);
    TEncoderKey key;
    std::size_t length = 0;
    const char* end = nullptr;
    const bool parsed = text.size() == TEncoderKey::Size * 2 &&
                        sodium_hex2bin(key.Bytes.data(), key.Bytes.size(), text.data(), text.size(), nullptr,
                                       &length, &end) == 0 &&
                        length == TEncoderKey::Size && end == text.data() + text.size();
    sodium_memzero(contents.Bytes.data(), contents.Bytes.size());
    if (!parsed)
        throw std::runtime_error(Named(File) +
                                 " 不是密钥（应为 64 个十六进制数字，由 encoder-host --new-key 生成）");
    return key;
}

std::filesystem::path KeyFileInHome(const std::filesystem::path& Home, const std::string& File) {
    if (File.empty()) return {};
    const std::filesystem::path file = PathFromUtf8(File);
    return file.is_absolute() ? file : Home / file;
}
