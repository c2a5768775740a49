#pragma once
// How the two ends of the encoder link prove that they hold the key, and then talk.
//
//   client -> host   hello: "KBEL", version 2, the client's 32 random bytes                    37 bytes
//   host -> client   reply: "KBEL", version 2, the host's 32 random bytes, its 16-byte run,
//                    the host's proof                                                          85 bytes
//   client -> host   the client's proof                                                          32 bytes
//
// A host answers a hello of another version with "KBEL" and its own version alone, and closes; so either
// end of two builds that speak different versions can say so (version 1 ends said nothing and closed).
//
// A proof, and each direction's session key, is keyed BLAKE2b (libsodium's generichash) of its own label,
// both random values and the host's run under the shared key: only a key holder can make one, and each
// belongs to this one meeting, so a recorded session played again meets new random values and fails. The
// run is random for each start of the host process: a client sees from it that the library state it set
// up (an open port) went with an earlier run. The host executes
// nothing before the client's proof is right; the client sends nothing but its proof before the host's is.
//
// Each end's session clock starts at the reply: the host's as it sends it, the client's once it has read
// it, so the client's clock is never ahead of the host's. A moment that the client gives on its clock
// comes no later on the host's, whatever the clocks of the two machines say.
//
// After that, each message is a frame: its length in two bytes (big-endian), then the message sealed with
// ChaCha20-Poly1305 (IETF) under its direction's key, its nonce the message's number in that direction. A
// changed, dropped, reordered or replayed message fails to open. Not thread-safe: one end, one thread at a
// time.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "link/EncoderKey.h"

namespace Link {

constexpr std::size_t RandomSize = 32;
constexpr std::size_t RunSize = 16;
constexpr std::size_t ProofSize = 32;
constexpr std::size_t VersionSize = 5;  // "KBEL" and the version
constexpr std::size_t HelloSize = VersionSize + RandomSize;
constexpr std::size_t ReplySize = VersionSize + RandomSize + RunSize + ProofSize;
constexpr int Version = 2;

// The version that the first bytes of a hello or reply (VersionSize of them) name when they are the link's
// but not this version; nothing when they are this version or not the link's at all.
std::optional<int> OtherVersion(std::string_view Start);
// What a host sends instead of a reply to a hello of another version.
std::string VersionRefusal();

// A new random run of a host process.
std::string NewRun();
constexpr std::size_t FrameHeaderSize = 2;
// The longest message either end sends, and its frame's sealed length.
constexpr std::size_t MaxMessage = 512;
constexpr std::size_t SealOverhead = 16;
constexpr std::size_t MaxSealed = MaxMessage + SealOverhead;

using TSecret = std::array<unsigned char, 32>;

// One direction of a session.
class TCipher {
public:
    explicit TCipher(const TSecret& Key) : FKey(Key) {}
    ~TCipher();
    TCipher(const TCipher&) = default;
    TCipher& operator=(const TCipher&) = default;

    // The frame of Message (at most MaxMessage bytes): header and sealed bytes.
    std::string Seal(std::string_view Message);
    // The message of a frame's sealed bytes; false when they are not the next message of this direction.
    bool Open(std::string_view Sealed, std::string& Message);

private:
    TSecret FKey;
    std::uint64_t FNumber = 0;
};

struct TSession {
    TCipher Send;
    TCipher Receive;
};

// The sealed length that a frame header announces; 0 or more than MaxSealed is not a frame.
std::size_t SealedLength(const unsigned char Header[FrameHeaderSize]);

class TClientHandshake {
public:
    explicit TClientHandshake(const TEncoderKey& Key);
    ~TClientHandshake();
    TClientHandshake(const TClientHandshake&) = delete;
    TClientHandshake& operator=(const TClientHandshake&) = delete;

    const std::string& Hello() const { return FHello; }
    // The client's proof to send, the host's run and the session, when Reply is a key holder's reply to
    // this hello.
    std::optional<TSession> Finish(std::string_view Reply, std::string& Proof, std::string& Run);

private:
    TEncoderKey FKey;
    std::string FHello;
};

class THostHandshake {
public:
    // Run: the host process's (NewRun).
    THostHandshake(const TEncoderKey& Key, std::string Run);
    ~THostHandshake();
    THostHandshake(const THostHandshake&) = delete;
    THostHandshake& operator=(const THostHandshake&) = delete;

    // The reply to Hello; nothing when Hello is not one (another protocol, another version).
    std::optional<std::string> Reply(std::string_view Hello);
    // The session, when Proof is the client's proof for this meeting.
    std::optional<TSession> Finish(std::string_view Proof);

private:
    TEncoderKey FKey;
    std::string FRun;
    std::string FMeeting;  // the client's random value, the host's, the run
};

}  // namespace Link
