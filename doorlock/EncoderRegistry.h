#pragma once
// The door-lock kind's encoders: encoder 1, the device in Doorlock ([DoorlockOption]), and those of
// [Encoder2], [Encoder3], ... (doorlock/EncoderOption.h). Each has its own device, turn and limit, so that
// requests for different encoders run side by side and a slow one holds nobody else. The card logic is
// the XML requests' (doorlock/CardIssue.h): two writes for one room take turns whatever their encoders,
// since the room's check-in moment is one.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "doorlock/CardIssue.h"
#include "doorlock/EncoderOption.h"
#include "doorlock/IcDoorlockUnit.h"

// One encoder, as a caller with a wait of its own (the lock records' answer limit) drives it. Any thread.
class TEncoder {
public:
    explicit TEncoder(TIcDoorlock& Device) : FDevice(Device) {}

    std::int32_t Number() const { return FDevice.Number(); }
    TIcDoorlock& Device() const { return FDevice; }

    // The card operations of the door-lock requests on this encoder, for a caller that waits at most
    // TurnWait for the encoder's turn (and for a card write, the room's before it), and never longer than
    // the encoder's own limit; a call that has started has the encoder's own limit. Throws EDeviceBusy when a
    // turn did not come within TurnWait, or the encoder is still busy with a call that ran past its limit:
    // nothing was done. Otherwise as IssueGuestCard and the device: EDeviceUnavailable with the late call for
    // a call past its limit (a card write is recorded when it returns), ECardRefused, EConvertError,
    // ERequestAbandoned.
    bool IssueCard(const TCardIssue& Card, std::chrono::milliseconds TurnWait, std::int64_t& CardNo) const;
    // On success, the card's number and its data (the 29 characters).
    bool ReadCard(std::chrono::milliseconds TurnWait, std::int64_t& CardNo, std::string& CardData) const;
    bool EraseCard(std::chrono::milliseconds TurnWait) const;
    // Erases the card only when MayErase agrees with the card read first, in the same turn
    // (TIcDoorlock::EraseCardIf): a delete that must not erase another room's card.
    TIcDoorlock::TCheckedErase EraseCard(
        std::chrono::milliseconds TurnWait,
        std::function<bool(const std::optional<std::string>& CardData)> MayErase) const;

private:
    TIcDoorlock& FDevice;
};

// Made, opened, reported, closed and freed on the main thread while no listener runs; Find from any
// thread.
class TEncoderRegistry {
public:
    // Encoder 1 (EncoderOne, not owned: Doorlock's) and a device for each encoder of Sections. A vendor's
    // library drives one port per process (its state is global), so an encoder whose library file, or
    // encoder host, an encoder of a lower number uses already is not made: its status line says why.
    TEncoderRegistry(TIcDoorlock& EncoderOne, const TEncoderSections& Sections);
    ~TEncoderRegistry();
    TEncoderRegistry(const TEncoderRegistry&) = delete;
    TEncoderRegistry& operator=(const TEncoderRegistry&) = delete;

    // Opens encoder 1 on this thread and the others side by side, each on a thread of its own, so that one
    // that does not answer delays the start by one limit at most; returns when every open has ended. What
    // went wrong is logged; it never stops the start.
    void OpenAll();
    // Closes them all the same way.
    void CloseAll();
    // Into the status report: a line per encoder (a problem while its port is not open) and per encoder
    // not made, then the sections' warnings.
    void Report() const;

    // Encoder Number; null when there is none (no section, or not made).
    const TEncoder* Find(std::int32_t Number) const;
    // Every encoder made, encoder 1 first, then by number.
    const std::vector<std::unique_ptr<TEncoder>>& Encoders() const { return FEncoders; }

private:
    struct TRefused {
        std::int32_t Number;
        std::string Line;
    };

    // Runs Operation on every device: encoder 1's on this thread, the others' on threads of their own.
    void OnEveryDevice(const std::string& What, void (*Operation)(TIcDoorlock&));

    std::vector<std::unique_ptr<TIcDoorlock>> FOwned;  // encoders 2, 3, ...
    std::vector<std::unique_ptr<TEncoder>> FEncoders;
    std::vector<TRefused> FRefused;
    std::vector<std::string> FWarnings;
};

// While it lives, FindEncoder finds Registry's encoders: what the door-lock kind does around its serving.
// The kind frees the registry only once no request uses it any more (EndIfWorkRemains), as it does encoder
// 1's device.
class TEncoderRegistration {
public:
    explicit TEncoderRegistration(const TEncoderRegistry& Registry);
    ~TEncoderRegistration();
    TEncoderRegistration(const TEncoderRegistration&) = delete;
    TEncoderRegistration& operator=(const TEncoderRegistration&) = delete;
};

// Encoder Number of the door-lock kind that serves now; null when it has none of that number, or none
// serves. Any thread.
const TEncoder* FindEncoder(std::int32_t Number);
