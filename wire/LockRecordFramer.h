#pragma once
// Splits the byte stream of a lock-record link into the records between STX and ETX. Pure code over a
// buffer, no socket. Every byte that is not part of a good record is dropped with an outcome of its own,
// which the caller logs; the framer finds its way again at the next STX, so a bad record costs that record
// alone. The outcomes do not depend on how the stream is cut into pieces. Memory stays within about twice
// one record
// besides the bytes appended and not yet framed, whatever the peer sends. Not thread-safe: one framer per
// connection.

#include <cstddef>
#include <string>
#include <string_view>

#include "wire/LockRecord.h"

class TLockRecordFramer {
public:
    enum class TResult {
        NeedMore,      // nothing more to hand out until more bytes come
        Ready,         // Bytes holds a record's data, without its STX and ETX
        Stray,         // bytes outside a record (before an STX, or after an ETX) were dropped
        Unterminated,  // an STX came before the record's ETX: the record was dropped, the new one begins
        TooLong,       // more than MaxLength bytes without an ETX: dropped, and so is the rest up to an STX
        ControlByte,   // the record held a control byte (0x00-0x1F but STX and ETX, or 0x7F): dropped
    };

    explicit TLockRecordFramer(std::size_t MaxLength = MaxLockRecordLength);

    void Append(std::string_view Bytes);
    // The next outcome. For Ready, Unterminated and ControlByte, Bytes holds the record's data; for Stray
    // and TooLong its first SampleLength bytes (for the log), and Dropped() counts them all. Stray bytes are
    // told once their run ends at an STX, or when MaxLength of them have come.
    TResult Next(std::string& Bytes);

    // The bytes dropped by the last outcome other than Ready and NeedMore.
    std::size_t Dropped() const { return FDropped; }
    // Where the first control byte of the last ControlByte record stands (from 0), and its value.
    std::size_t ControlAt() const { return FControlAt; }
    unsigned char ControlValue() const { return FControlValue; }
    // A record has begun and its ETX has not come: the caller's limit for the rest of a record runs.
    bool InRecord() const { return FState == TState::Inside; }
    std::size_t MaxLength() const { return FMaxLength; }

    static constexpr std::size_t SampleLength = 64;

private:
    enum class TState { Outside, Inside, Skipping };

    std::size_t FMaxLength;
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

// The log line of an outcome other than Ready and NeedMore, with Bytes as Next gave them.
std::string FramerOutcomeText(TLockRecordFramer::TResult Result, std::string_view Bytes,
                              const TLockRecordFramer& Framer, TCodePage CodePage);
