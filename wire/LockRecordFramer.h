#pragma once
// Splits the byte stream of a lock-record link into the records between STX and ETX. Pure code over a
// buffer, no socket. Every byte that is not part of a good record is dropped with an outcome of its own,
// which the caller logs; the framer finds its way again at the next STX, so a bad record costs that record
// alone. The outcomes do not depend on how the stream is cut into pieces. Memory stays within about twice
// one record
// besides the bytes appended and not yet framed, whatever the peer sends. Not thread-safe: one framer per
// connection.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "wire/Framer.h"
#include "wire/LockRecord.h"

// As a TFramer (what a listener cuts a connection's stream with), it hands out the good records' data and
// tells each drop to its Dropped function as a log line; it never gives up on a stream (TooLong).
class TLockRecordFramer final : public TFramer {
public:
    enum class TOutcome {
        NeedMore,      // nothing more to hand out until more bytes come
        Ready,         // Bytes holds a record's data, without its STX and ETX
        Stray,         // bytes outside a record (before an STX, or after an ETX) were dropped
        Unterminated,  // an STX came before the record's ETX: the record was dropped, the new one begins
        TooLong,       // more than MaxLength bytes without an ETX: dropped, and so is the rest up to an STX
        ControlByte,   // the record held a control byte (0x00-0x1F but STX and ETX, or 0x7F): dropped
    };

    explicit TLockRecordFramer(std::size_t MaxLength = MaxLockRecordLength);
    // Drops are told to Dropped, in lines with the bytes shown in CodePage.
    TLockRecordFramer(TCodePage CodePage, std::function<void(const std::string& Line)> Dropped,
                      std::size_t MaxLength = MaxLockRecordLength);

    void Append(std::string_view Bytes) override;
    // The next outcome. For Ready, Unterminated and ControlByte, Bytes holds the record's data; for Stray
    // and TooLong its first SampleLength bytes (for the log), and Dropped() counts them all. Stray bytes are
    // told once their run ends at an STX, or when MaxLength of them have come.
    TOutcome NextOutcome(std::string& Bytes);

    // TFramer: the next good record's data (Ready) or NeedMore, with every drop before it told.
    TResult Next(std::string& Message) override;
    // The bytes not yet framed, and those of a record that has begun (its STX counted).
    std::size_t Pending() const override;
    std::size_t MaxLength() const override { return FMaxLength; }
    // STX, Message (bytes in the code page), ETX.
    std::string Frame(std::string_view Message) const override;

    // The bytes dropped by the last outcome other than Ready and NeedMore.
    std::size_t Dropped() const { return FDropped; }
    // Where the first control byte of the last ControlByte record stands (from 0), and its value.
    std::size_t ControlAt() const { return FControlAt; }
    unsigned char ControlValue() const { return FControlValue; }
    // A record has begun and its ETX has not come: the caller's limit for the rest of a record runs.
    bool InRecord() const { return FState == TState::Inside; }

    static constexpr std::size_t SampleLength = 64;

private:
    enum class TState { Outside, Inside, Skipping };

    std::size_t FMaxLength;
    TCodePage FCodePage = TCodePage::Gbk;
    std::function<void(const std::string&)> FDroppedLine;
    std::string FInput;
    std::size_t FAt = 0;  // the first byte of FInput not yet looked at
    TState FState = TState::Outside;
    std::string FRecord;          // the data of the record that has begun
    bool FHasControl = false;     // FRecord holds a control byte, the first at FControlAt
    std::string FStray;           // the first bytes of the current run outside a record
    std::size_t FStrayCount = 0;  // the run's length
    std::size_t FDropped = 0;
    std::size_t FControlAt = 0;
    unsigned char FControlValue = 0;
};

// The log line of an outcome other than Ready and NeedMore, with Bytes as NextOutcome gave them.
std::string FramerOutcomeText(TLockRecordFramer::TOutcome Outcome, std::string_view Bytes,
                              const TLockRecordFramer& Framer, TCodePage CodePage);
