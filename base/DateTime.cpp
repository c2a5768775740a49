#include "base/DateTime.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <ctime>
#include <initializer_list>
#include <vector>

#include "base/Os.h"
#include "base/StrUtils.h"
#include "base/ThreadRules.h"

namespace {

constexpr double MSecsPerDay = 86400000.0;
TFormatSettings ProcessFormats;

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
constexpr long long DaysFromCivil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

void CivilFromDays(long long z, int& y, int& m, int& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

constexpr long long DaysTo18991230 = DaysFromCivil(1899, 12, 30);

int DaysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

std::string Pad(int v, int width) {
    std::string s = std::to_string(v);
    if (static_cast<int>(s.size()) < width) s.insert(0, width - s.size(), '0');
    return s;
}

// Splits Text at Sep into exactly Widths.size() parts of exactly Widths[i] decimal digits each.
bool SplitFixed(std::string_view Text, char Sep, std::initializer_list<std::size_t> Widths,
                std::vector<int>& Parts) {
    Parts.clear();
    for (const std::size_t width : Widths) {
        if (!Parts.empty()) {
            if (Text.empty() || Text.front() != Sep) return false;
            Text.remove_prefix(1);
        }
        if (Text.size() < width) return false;
        int value = 0;
        for (const char c : Text.substr(0, width)) {
            if (!IsDigit(c)) return false;
            value = value * 10 + (c - '0');
        }
        Parts.push_back(value);
        Text.remove_prefix(width);
    }
    return Text.empty();
}

// Splits Text at Sep into parts of 1 to MaxDigits decimal digits each; false on anything else.
bool SplitNumbers(std::string_view Text, char Sep, std::vector<int>& Parts, std::size_t MaxDigits = 4) {
    Parts.clear();
    std::size_t start = 0;
    while (true) {
        std::size_t end = Text.find(Sep, start);
        std::string_view part = Text.substr(start, end == std::string_view::npos ? end : end - start);
        if (part.empty() || part.size() > MaxDigits) return false;
        for (char c : part) {
            if (!IsDigit(c)) return false;
        }
        std::int32_t v = 0;
        TryStrToInt(part, v);
        Parts.push_back(v);
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

}  // namespace

void SetProcessDateTimeFormats() {
    AssertMainThread();
    ProcessFormats = TFormatSettings{};
}

bool TryEncodeDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second, int MilliSecond,
                       TDateTime& Value) {
    if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 || Day > DaysInMonth(Year, Month))
        return false;
    if (Hour < 0 || Hour > 23 || Minute < 0 || Minute > 59 || Second < 0 || Second > 59 || MilliSecond < 0 ||
        MilliSecond > 999)
        return false;
    double date = static_cast<double>(DaysFromCivil(Year, Month, Day) - DaysTo18991230);
    double time = (((Hour * 60.0 + Minute) * 60.0 + Second) * 1000.0 + MilliSecond) / MSecsPerDay;
    // Before 1899-12-30 the fraction still counts forward from midnight, as the stored form has it.
    Value = date < 0 ? date - time : date + time;
    return true;
}

TDateTime EncodeDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second, int MilliSecond) {
    TDateTime v;
    if (!TryEncodeDateTime(Year, Month, Day, Hour, Minute, Second, MilliSecond, v))
        throw EConvertError("日期时间参数无效");
    return v;
}

TDateTimeParts DecodeDateTime(TDateTime Value) {
    double whole = std::trunc(Value);
    long long days = static_cast<long long>(whole);
    long long ms = std::llround(std::fabs(Value - whole) * MSecsPerDay);
    if (ms >= static_cast<long long>(MSecsPerDay)) {
        ms -= static_cast<long long>(MSecsPerDay);
        days += Value < 0 ? -1 : 1;
    }
    TDateTimeParts p;
    CivilFromDays(days + DaysTo18991230, p.Year, p.Month, p.Day);
    p.MilliSecond = static_cast<int>(ms % 1000);
    p.Second = static_cast<int>(ms / 1000 % 60);
    p.Minute = static_cast<int>(ms / 60000 % 60);
    p.Hour = static_cast<int>(ms / 3600000);
    return p;
}

TDateTime IncMinute(TDateTime Value, int Minutes) {
    return (Value * 1440 + Minutes) / 1440;
}

TDateTime Now() {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t t = system_clock::to_time_t(now);
    int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    const std::tm tm = Os::LocalTime(t).value_or(std::tm{});
    return EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                          std::min(tm.tm_sec, 59), ms);
}

std::string FormatDateTime(std::string_view Format, TDateTime Value) {
    const TDateTimeParts p = DecodeDateTime(Value);
    std::string out;
    bool afterHour = false;
    for (std::size_t i = 0; i < Format.size();) {
        char c = static_cast<char>(std::tolower(static_cast<unsigned char>(Format[i])));
        std::size_t run = 1;
        while (i + run < Format.size() && std::tolower(static_cast<unsigned char>(Format[i + run])) == c)
            ++run;
        switch (c) {
            case 'y':
                out += run >= 3 ? Pad(p.Year, 4) : Pad(p.Year % 100, 2);
                break;
            case 'm':
                out += Pad(afterHour ? p.Minute : p.Month, run >= 2 ? 2 : 1);
                afterHour = false;
                break;
            case 'd':
                out += Pad(p.Day, run >= 2 ? 2 : 1);
                break;
            case 'h':
                out += Pad(p.Hour, run >= 2 ? 2 : 1);
                break;
            case 'n':
                out += Pad(p.Minute, run >= 2 ? 2 : 1);
                break;
            case 's':
                out += Pad(p.Second, run >= 2 ? 2 : 1);
                break;
            case 'z':
                out += Pad(p.MilliSecond, run >= 3 ? 3 : 1);
                break;
            default:
                out.append(Format.substr(i, run));
                break;
        }
        if (c == 'h')
            afterHour = true;
        else if (c != 'm' && std::isalpha(static_cast<unsigned char>(c)))
            afterHour = false;
        i += run;
    }
    return out;
}

TDateTime StrToDateTime(std::string_view Text) {
    const TFormatSettings& fs = ProcessFormats;
    const std::string text = Trim(Text);
    auto fail = [&]() -> EConvertError {
        std::string message = "'";
        message.append(Text).append("' 不是有效的日期和时间");
        return EConvertError(message);
    };
    if (text.empty()) throw fail();
    std::string datePart, timePart;
    const std::size_t blank = text.find(' ');
    if (blank != std::string::npos) {
        datePart = text.substr(0, blank);
        timePart = Trim(std::string_view(text).substr(blank));
    } else if (text.find(fs.TimeSeparator) != std::string::npos) {
        timePart = text;
    } else {
        datePart = text;
    }

    int year = 1899, month = 12, day = 30;
    std::vector<int> parts;
    if (!datePart.empty()) {
        if (!SplitNumbers(datePart, fs.DateSeparator, parts) || parts.size() != 3) throw fail();
        year = parts[0];
        month = parts[1];
        day = parts[2];
        std::size_t yearDigits = datePart.find(fs.DateSeparator);
        if (yearDigits <= 2) {  // two-digit year: the century that puts it nearest to now
            int now = DecodeDateTime(Now()).Year;
            year += now / 100 * 100;
            if (year > now + 49)
                year -= 100;
            else if (year < now - 50)
                year += 100;
        }
    }
    int hour = 0, minute = 0, second = 0, ms = 0;
    if (!timePart.empty()) {
        std::string_view hms = timePart;
        const std::size_t dot = hms.find('.');
        if (dot != std::string_view::npos) {  // milliseconds: one to three digits
            std::vector<int> msPart;
            if (!SplitNumbers(hms.substr(dot + 1), '.', msPart, 3) || msPart.size() != 1) throw fail();
            ms = msPart[0];
            hms = hms.substr(0, dot);
        }
        if (!SplitNumbers(hms, fs.TimeSeparator, parts, 2) || parts.size() < 2 || parts.size() > 3)
            throw fail();
        hour = parts[0];
        minute = parts[1];
        second = parts.size() == 3 ? parts[2] : 0;
    }
    TDateTime v;
    if (!TryEncodeDateTime(year, month, day, hour, minute, second, ms, v)) throw fail();
    return v;
}

TDateTime StrToDateTimeExact(std::string_view Date, std::string_view Time) {
    const TFormatSettings& fs = ProcessFormats;
    std::vector<int> date, time;
    TDateTime value = 0;
    const bool valid = SplitFixed(Date, fs.DateSeparator, {4, 2, 2}, date) &&
                       (SplitFixed(Time, fs.TimeSeparator, {2, 2}, time) ||
                        SplitFixed(Time, fs.TimeSeparator, {2, 2, 2}, time)) &&
                       TryEncodeDateTime(date[0], date[1], date[2], time[0], time[1],
                                         time.size() == 3 ? time[2] : 0, 0, value);
    if (!valid) {
        std::string message = "'";
        message.append(Date).append(" ").append(Time).append("' 不是有效的日期和时间");
        throw EConvertError(message);
    }
    return value;
}

std::string SecondsText(std::chrono::milliseconds Limit) {
    const long long ms = Limit.count();
    std::string text = std::to_string(ms / 1000);
    long long fraction = ms % 1000;
    if (fraction == 0) return text;
    std::size_t digits = 3;
    for (; fraction % 10 == 0; fraction /= 10) --digits;
    const std::string decimals = std::to_string(fraction);
    text += '.';  // in steps: "." + a temporary trips GCC 12's -Wrestrict at -O3
    text.append(digits - decimals.size(), '0');
    text += decimals;
    return text;
}
