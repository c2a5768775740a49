#pragma once
// The lock-system folder of the virtual encoder: its settings and one card slot per port, kept as small
// text files that operators can read. Shared by the ICDLL library and the virtual-encoder tool.
//
//   virtual-encoder.conf   ports=8, delay-ms=0, hold-ms=0, dispenser=off
//   port-N.card            card=<kind>, data=<guest card data>, serial=<n>, fault=none|serial|code C,
//   beeps=<n>
//   journal.txt            one line per call the library was asked for on the folder's ports, the state
//                          folders' journal layout (base/StateFolder.h): time | call | arguments | result
//                          code ("true" for a call without one) | values
//
// Every change is a read-modify-write under an exclusive flock on a companion ".lock" file, and the new
// text replaces the old by an atomic rename; so any number of threads and processes may use one folder
// at once, and a reader never sees half a file. Errors throw std::runtime_error with the file's path.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

enum class TCardKind { None, Blank, Guest, Foreign, Invalid, Password, Staff };

// "none", "blank", "guest", "foreign", "invalid", "password", "staff".
std::string_view CardKindName(TCardKind Kind);
bool TryParseCardKind(std::string_view Name, TCardKind& Kind);

struct TEncoderFault {
    enum TKind { None, Serial, Code } Kind = None;
    int Result = 0;  // the answer of every card operation while Kind is Code
    bool operator==(const TEncoderFault&) const = default;
};

struct TCardSlot {
    TCardKind Card = TCardKind::None;
    std::string Data;         // the data of a guest card, empty otherwise
    std::int32_t Serial = 0;  // the card's own number, fixed when the card is put on the encoder
    TEncoderFault Fault;
    std::int64_t Beeps = 0;  // how often the encoder sounded
    bool operator==(const TCardSlot&) const = default;

    // Puts a new card of that kind (and data) on the encoder, with a fresh serial.
    void Put(TCardKind Kind, std::string GuestData = {});
};

struct TEncoderSettings {
    int Ports = 8;
    int DelayMs = 0;         // every card operation takes this long, like a real encoder
    int HoldMs = 0;          // and then, its card changed, the encoder stays busy this long
    bool Dispenser = false;  // an empty slot finds a fresh blank card at the next card operation
};

// Card data an encoder accepts: 29 printable ASCII characters.
bool IsWritableCardData(std::string_view Data);

class TEncoderFolder {
public:
    explicit TEncoderFolder(std::filesystem::path Folder);

    static constexpr const char* SettingsFileName = "virtual-encoder.conf";
    // A lock-system folder holds the settings file.
    static bool IsLockSystemFolder(const std::filesystem::path& Folder);
    // Makes the folder (and its parents) and writes default settings unless it has settings already.
    static void Init(const std::filesystem::path& Folder);

    TEncoderSettings ReadSettings() const;
    void UpdateSettings(const std::function<void(TEncoderSettings&)>& Change) const;

    // Port must be within the folder's port count; a slot never written holds no card.
    TCardSlot ReadSlot(int Port) const;
    // Change runs while the port's lock is held (so a delay inside it keeps the encoder busy); the slot is
    // written back when Change altered it.
    void UpdateSlot(int Port, const std::function<void(TCardSlot&)>& Change) const;

    // Appends one line to journal.txt: the time, then Fields. Thread-safe (one whole write).
    void Journal(const std::vector<std::string>& Fields) const;

    const std::filesystem::path Folder;

private:
    std::filesystem::path SlotFile(int Port) const;
};
