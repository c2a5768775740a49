#include "doorlock/StoreErrors.h"

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>
#include <vector>

#include "doorlock/StoreConnection.h"

std::string ScrubSecrets(std::string Message, const std::string& ConnectionString) {
    static const std::regex keywordPassword(R"((^|[\s?&/])password\s*=\s*('((?:[^'\\]|\\.)*)'|[^\s&]+))",
                                            std::regex::icase);
    // User info in a URI, with or without the scheme in front (libpq is also handed URIs that lost it).
    static const std::regex uriPassword(R"((^|[\s/])[^\s:/@=]*:([^\s@/]*)@)");
    static const std::regex quoted("\"([^\"]+)\"");
    std::vector<std::string> secrets;
    for (std::sregex_iterator it(ConnectionString.begin(), ConnectionString.end(), keywordPassword), end;
         it != end; ++it)
        secrets.push_back((*it)[3].matched ? (*it)[3].str() : (*it)[2].str());
    for (std::sregex_iterator it(ConnectionString.begin(), ConnectionString.end(), uriPassword), end;
         it != end; ++it)
        secrets.push_back((*it)[2].str());
    // An ODBC string's PWD=..., up to the next semicolon, or in braces that may hold one.
    static const std::regex odbcPassword(R"((^|[;/])\s*pwd\s*=\s*(\{([^}]*)\}|[^;]*))", std::regex::icase);
    if (ConnectionString.starts_with("odbc://")) {
        for (std::sregex_iterator it(ConnectionString.begin(), ConnectionString.end(), odbcPassword), end;
             it != end; ++it)
            secrets.push_back((*it)[3].matched ? (*it)[3].str() : (*it)[2].str());
    }
    if (secrets.empty()) return Message;
    // A URI's password may be percent-encoded; the library may quote it decoded.
    for (std::size_t i = 0, n = secrets.size(); i < n; ++i) {
        std::string decoded;
        for (std::size_t c = 0; c < secrets[i].size(); ++c) {
            if (secrets[i][c] == '%' && c + 2 < secrets[i].size() &&
                std::isxdigit(static_cast<unsigned char>(secrets[i][c + 1])) &&
                std::isxdigit(static_cast<unsigned char>(secrets[i][c + 2]))) {
                decoded += static_cast<char>(std::stoi(secrets[i].substr(c + 1, 2), nullptr, 16));
                c += 2;
            } else {
                decoded += secrets[i][c];
            }
        }
        if (decoded != secrets[i]) secrets.push_back(decoded);
    }

    // The values that DescribeConnection shows, which hold no secret.
    std::set<std::string> where;
    {
        const std::string described = DescribeConnection(ConnectionString);
        static const std::regex value(R"(=(\S+))");
        for (std::sregex_iterator it(described.begin(), described.end(), value), end; it != end; ++it)
            where.insert((*it)[1].str());
    }
    std::string kept;
    auto last = Message.cbegin();
    for (std::sregex_iterator it(Message.begin(), Message.end(), quoted), end; it != end; ++it) {
        kept.append(last, (*it)[0].first);
        // libpq quotes the pieces of the string it cannot parse, and a password with a blank is cut into
        // such pieces: a quoted piece of the string goes unless it names where the database is (or is only
        // punctuation, such as the "=" that libpq misses).
        const std::string piece = (*it)[1].str();
        const bool words =
            std::any_of(piece.begin(), piece.end(), [](unsigned char C) { return std::isalnum(C); });
        const bool secret =
            (words && ConnectionString.find(piece) != std::string::npos && !where.contains(piece)) ||
            std::any_of(secrets.begin(), secrets.end(), [&](const std::string& S) {
                return !S.empty() && piece.find(S) != std::string::npos;
            });
        kept += secret ? "\"***\"" : (*it)[0].str();
        last = (*it)[0].second;
    }
    kept.append(last, Message.cend());
    for (const std::string& secret : secrets) {
        if (secret.empty()) continue;
        for (auto pos = kept.find(secret); pos != std::string::npos; pos = kept.find(secret, pos + 3))
            kept.replace(pos, secret.size(), "***");
    }
    return kept;
}

std::string StoreErrorForLog(const std::exception& Error, const std::string& ConnectionString) {
    std::string message = Error.what();
    const auto values = message.find("\" with :");
    if (values != std::string::npos) message.erase(values + 1);
    return ExplainStoreFailure(ScrubSecrets(OneLineMessage(message), ConnectionString));
}

std::string ExplainStoreFailure(const std::string& LibraryText) {
    // Made at each call, not static: the store's thread may still word an error while the process ends.
    const std::string createTables = "keybridge --create-database";
    const struct {
        const char* Library;  // a piece of the library's text, in lower case
        std::string Reason;
        bool WithCause = false;  // a failed connection says why further on: refused, timed out, no such host
    } reasons[] = {
        {"unable to open database file", "数据库文件不存在或无法打开，新的主目录请先运行 " + createTables},
        {"no such table", "数据库缺少表，请运行 " + createTables},
        {"relation \"t_", "数据库缺少表，请运行 " + createTables},
        {"database disk image is malformed", "数据库文件已损坏"},
        {"password authentication failed", "数据库拒绝了登录，用户或密码不对"},
        {"no password supplied", "数据库要求密码，请写在 ~/.pgpass 或 PGPASSWORD 中"},
        {"permission denied for", "数据库用户没有这项权限，数据库和它的 public 模式应归这个用户所有"},
        {"\" does not exist", "数据库服务器上没有这个数据库，请先建库，再运行 " + createTables},
        {"statement timeout", "数据库语句超时"},
        {"cannot establish connection", "无法连接数据库", true},
    };
    const std::string text = OneLineMessage(LibraryText);
    if (text.empty() || static_cast<unsigned char>(text.front()) >= 0x80) return text;  // ours already
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const TErrorCause cause = ErrorCause(std::string_view(text));
    for (const auto& reason : reasons) {
        if (lower.find(reason.Library) == std::string::npos) continue;
        const bool why = reason.WithCause && cause != TErrorCause::Other;
        return reason.Reason + (why ? "，" + std::string(CauseText(cause)) : "") + "（" + text + "）";
    }
    return std::string(cause != TErrorCause::Other ? CauseText(cause) : "数据库出错") + "（" + text + "）";
}
