#pragma once
// The shared date-time value: days since 1899-12-30 00:00, the fraction being the time of day.
// Conversions without a format of their own use the process-wide formats below.

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

using TDateTime = double;

// Raised when a text is not a date-time or parts do not form one; the message is shown or logged as is.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Process-wide formats. Written once on the main thread before the listener starts, read from any thread
// afterwards.
struct TFormatSettings {
    std::string ShortDateFormat = "yyyy-MM-dd";
    std::string LongTimeFormat = "hh:mm:ss";
    char DateSeparator = '-';
    char TimeSeparator = ':';
};
// Fixes the formats at "yyyy-MM-dd", "hh:mm:ss", '-' and ':' (the main window does this at creation).
void SetProcessDateTimeFormats();

struct TDateTimeParts {
    int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, MilliSecond = 0;
};

TDateTime Now();
// Throws EConvertError when the parts do not name a real moment (31 April, hour 24, ...).
TDateTime EncodeDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second, int MilliSecond);
bool TryEncodeDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second, int MilliSecond,
                       TDateTime& Value);
// Rounded to the millisecond, so 14:20:00 never decodes as 14:19:59.999.
TDateTimeParts DecodeDateTime(TDateTime Value);
// Moves a date-time by N minutes as (Value * 1440 + N) / 1440.
TDateTime IncMinute(TDateTime Value, int Minutes);

// Specifiers, in any letter case: yyyy yy m mm (minutes right after an hour) d dd h hh n nn s ss z zzz;
// every other character is copied.
std::string FormatDateTime(std::string_view Format, TDateTime Value);
// Parses "date[ time]" or "time" with the process-wide formats: year-month-day with the date separator,
// hours:minutes[:seconds[.milliseconds]] with the time separator. Throws EConvertError on anything else.
// Lenient (one-digit parts, a date alone): for what a person types, never for what a peer sends.
TDateTime StrToDateTime(std::string_view Text);
// A full moment and nothing else, with the process-wide separators: Date is yyyy-mm-dd, Time hh:mm or
// hh:mm:ss, every part with exactly that many digits. Throws EConvertError naming the texts otherwise.
TDateTime StrToDateTimeExact(std::string_view Date, std::string_view Time);

// A time limit in seconds as the log and the status lines say it, to the millisecond and no more digits
// than it needs: "20" for 20 s, "1.5" for 1500 ms, "0.25" for 250 ms. Limit is not negative.
std::string SecondsText(std::chrono::milliseconds Limit);
