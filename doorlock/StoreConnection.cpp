#include "doorlock/StoreConnection.h"

#include <algorithm>
#include <regex>
#include <string_view>

namespace {

// A URI's file name as the system writes it: on Windows "/C:/Hotel/Client.mdb" is C:\Hotel\Client.mdb.
std::string SystemFileName(std::string File) {
    if constexpr (std::filesystem::path::preferred_separator == '\\') {
        const auto drive = [](char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z'); };
        if (File.size() >= 3 && File[0] == '/' && drive(File[1]) && File[2] == ':') File.erase(0, 1);
        std::replace(File.begin(), File.end(), '/', '\\');
    }
    return File;
}

}  // namespace

std::string SqliteConnectionString(const std::filesystem::path& Path) {
    // A URI file name, so that no character of the path can end or change the connection string.
    const std::u8string generic = std::filesystem::absolute(Path).generic_u8string();
    std::string path(generic.begin(), generic.end());
    if (!path.starts_with('/')) path.insert(path.begin(), '/');  // a drive letter: file:/C:/...
    std::string uri = "file:";
    for (const unsigned char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           std::string_view("/-._~:").find(static_cast<char>(c)) != std::string_view::npos;
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            static const char hex[] = "0123456789ABCDEF";
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 0xF];
        }
    }
    return "sqlite3://db=" + uri + "?mode=rw";
}

std::string ConnectionWithLimits(const std::string& ConnectionString, const TStoreLimits& Limits) {
    std::string result = ConnectionString;
    // Keywords go in front, where the string's own settings of them, later, would win anyway; a URI takes
    // them as parameters at its end.
    const bool uri = std::regex_search(ConnectionString, std::regex("^postgres(ql)?://postgres(ql)?://"));
    const std::size_t front = ConnectionString.find("://") + 3;
    const auto add = [&](const std::string& Key, const std::string& Value) {
        if (std::regex_search(ConnectionString, std::regex("(^|[\\s?&/])" + Key + "\\s*="))) return;
        if (uri)
            result += (result.find('?') == std::string::npos ? "?" : "&") + Key + "=" + Value;
        else
            result.insert(front, Key + "=" + Value + " ");
    };
    if (ConnectionString.starts_with("postgresql://") || ConnectionString.starts_with("postgres://")) {
        add("connect_timeout", std::to_string(Limits.Connect.count()));
        add("keepalives", "1");
        add("keepalives_idle", "30");
        add("keepalives_interval", "10");
        add("keepalives_count", "3");
    } else if (ConnectionString.starts_with("sqlite3://") || ConnectionString.starts_with("sqlite://")) {
        add("timeout", std::to_string(Limits.Statement.count()));
    }
    return result;
}

std::string DescribeConnection(const std::string& ConnectionString) {
    const auto scheme = ConnectionString.find("://");
    if (scheme == std::string::npos) return "（未知的数据库）";
    const std::string backend = ConnectionString.substr(0, scheme);
    const std::string rest = ConnectionString.substr(scheme + 3);
    if (backend.starts_with("sqlite")) {
        std::smatch match;
        std::string file = std::regex_search(rest, match, std::regex(R"(db=(\S+))")) ? match[1].str() : rest;
        if (file.starts_with("file:")) {
            file =
                file.substr(5, file.find('?') == std::string::npos ? std::string::npos : file.find('?') - 5);
            std::string decoded;
            for (std::size_t i = 0; i < file.size(); ++i) {
                if (file[i] == '%' && i + 2 < file.size()) {
                    decoded += static_cast<char>(std::stoi(file.substr(i + 1, 2), nullptr, 16));
                    i += 2;
                } else {
                    decoded += file[i];
                }
            }
            file = SystemFileName(decoded);
        }
        return backend + " " + file;
    }
    if (backend == "odbc") {  // where the data source is: its name, server, database or file
        static const std::regex pair(R"((?:^|;)\s*([A-Za-z]+)\s*=\s*(\{[^}]*\}|[^;]*))");
        static const std::regex where("dsn|server|database|dbq", std::regex::icase);
        std::string described = backend;
        for (std::sregex_iterator it(rest.begin(), rest.end(), pair), end; it != end; ++it) {
            if (std::regex_match((*it)[1].str(), where))
                described.append(" ").append((*it)[1].str()).append("=").append((*it)[2].str());
        }
        return described;
    }
    // A URI (postgresql://user:password@host:port/dbname?...), with or without the scheme that libpq
    // takes: host, port and database from it, never the user info.
    std::smatch uri;
    if (std::regex_match(
            rest, uri,
            std::regex(
                R"((?:postgres(?:ql)?://)?(?:[^\s/@]*@)?([^\s/?:@=]*)(?::(\d+))?(?:/([^\s?]*))?(?:\?\S*)?)"))) {
        std::string where;
        if (uri[1].length() > 0) where += " host=" + uri[1].str();
        if (uri[2].matched) where += " port=" + uri[2].str();
        if (uri[3].length() > 0) where += " dbname=" + uri[3].str();
        return backend + where;
    }
    std::string where;
    for (const char* key : {"host", "hostaddr", "port", "dbname"}) {
        std::smatch match;
        if (std::regex_search(rest, match, std::regex(std::string("(^|\\s)") + key + R"(\s*=\s*([^\s?&]+))")))
            where += std::string(where.empty() ? "" : " ") + key + "=" + match[2].str();
    }
    return backend + (where.empty() ? "" : " " + where);
}

std::optional<long> ConnectionNumber(const std::string& ConnectionString, const std::string& Key) {
    const std::regex pattern("(^|[\\s?&])" + Key + R"(\s*=\s*'?(\d+))");
    std::smatch match;
    if (!std::regex_search(ConnectionString, match, pattern)) return std::nullopt;
    return std::stol(match[2].str());
}

// The default SQLite string opens with mode=rw, so a missing file is an error rather than a new empty
// database; creating the tables is the one place where the file may be made.
std::string ConnectionForCreating(std::string ConnectionString) {
    const std::string readWrite = "?mode=rw";
    const auto pos = ConnectionString.find(readWrite);
    const auto end = pos + readWrite.size();
    if (ConnectionString.starts_with("sqlite3://") && pos != std::string::npos &&
        (end == ConnectionString.size() || ConnectionString[end] == ' ' || ConnectionString[end] == '&'))
        ConnectionString.insert(end, 1, 'c');
    return ConnectionString;
}
