#include "link/LinkSession.h"

#include <sodium.h>

#include <stdexcept>

namespace Link {
namespace {

constexpr std::string_view Protocol = "KBEL";
constexpr std::string_view Magic = "KBEL\x02";
static_assert(Magic.size() == VersionSize && Magic.back() == Version);

// Keyed BLAKE2b of Label and the meeting (both random values, the run).
TSecret Derive(const TEncoderKey& Key, std::string_view Label, std::string_view Meeting) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, Key.Bytes.data(), Key.Bytes.size(), sizeof(TSecret));
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(Label.data()), Label.size());
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(Meeting.data()), Meeting.size());
    TSecret out;
    crypto_generichash_final(&state, out.data(), out.size());
    sodium_memzero(&state, sizeof state);
    return out;
}

const std::string_view HostProof = "keybridge encoder link 2: host proof";
const std::string_view ClientProof = "keybridge encoder link 2: client proof";
const std::string_view ClientToHost = "keybridge encoder link 2: client to host";
const std::string_view HostToClient = "keybridge encoder link 2: host to client";

std::string Random(std::size_t Size = RandomSize) {
    std::string bytes(Size, '\0');
    randombytes_buf(bytes.data(), bytes.size());
    return bytes;
}

bool SameProof(const TSecret& Expected, std::string_view Given) {
    return Given.size() == Expected.size() &&
           sodium_memcmp(Expected.data(), Given.data(), Expected.size()) == 0;
}

std::string AsText(const TSecret& Bytes) {
    return std::string(reinterpret_cast<const char*>(Bytes.data()), Bytes.size());
}

TSession SessionOf(const TEncoderKey& Key, std::string_view Meeting, bool Client) {
    const TSecret up = Derive(Key, ClientToHost, Meeting);
    const TSecret down = Derive(Key, HostToClient, Meeting);
    return Client ? TSession{TCipher(up), TCipher(down)} : TSession{TCipher(down), TCipher(up)};
}

void NonceOf(std::uint64_t Number, unsigned char Nonce[crypto_aead_chacha20poly1305_IETF_NPUBBYTES]) {
    sodium_memzero(Nonce, crypto_aead_chacha20poly1305_IETF_NPUBBYTES);
    for (int i = 0; i < 8; ++i) Nonce[4 + i] = static_cast<unsigned char>(Number >> (8 * i));
}

}  // namespace

static_assert(SealOverhead == crypto_aead_chacha20poly1305_IETF_ABYTES);
static_assert(sizeof(TSecret) == crypto_aead_chacha20poly1305_IETF_KEYBYTES);
static_assert(MaxSealed < 0x10000, "the frame header holds two bytes");

TCipher::~TCipher() {
    sodium_memzero(FKey.data(), FKey.size());
}

std::string TCipher::Seal(std::string_view Message) {
    if (Message.size() > MaxMessage) throw std::logic_error("link message too long");
    unsigned char nonce[crypto_aead_chacha20poly1305_IETF_NPUBBYTES];
    NonceOf(FNumber++, nonce);
    const std::size_t sealed = Message.size() + SealOverhead;
    std::string frame(FrameHeaderSize + sealed, '\0');
    frame[0] = static_cast<char>(sealed >> 8);
    frame[1] = static_cast<char>(sealed & 0xFF);
    unsigned long long length = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(
        reinterpret_cast<unsigned char*>(frame.data() + FrameHeaderSize), &length,
        reinterpret_cast<const unsigned char*>(Message.data()), Message.size(), nullptr, 0, nullptr, nonce,
        FKey.data());
    return frame;
}

bool TCipher::Open(std::string_view Sealed, std::string& Message) {
    if (Sealed.size() < SealOverhead || Sealed.size() > MaxSealed) return false;
    unsigned char nonce[crypto_aead_chacha20poly1305_IETF_NPUBBYTES];
    NonceOf(FNumber, nonce);
    Message.assign(Sealed.size() - SealOverhead, '\0');
    unsigned long long length = 0;
    if (crypto_aead_chacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(Message.data()), &length,
                                                  nullptr,
                                                  reinterpret_cast<const unsigned char*>(Sealed.data()),
                                                  Sealed.size(), nullptr, 0, nonce, FKey.data()) != 0) {
        Message.clear();
        return false;
    }
    ++FNumber;
    return true;
}

std::optional<int> OtherVersion(std::string_view Start) {
    if (Start.size() < VersionSize || Start.substr(0, Protocol.size()) != Protocol ||
        Start.substr(0, VersionSize) == Magic)
        return std::nullopt;
    return static_cast<unsigned char>(Start[Protocol.size()]);
}

std::string VersionRefusal() {
    return std::string(Magic);
}

std::size_t SealedLength(const unsigned char Header[FrameHeaderSize]) {
    const std::size_t length = (std::size_t{Header[0]} << 8) | Header[1];
    return length < SealOverhead || length > MaxSealed ? 0 : length;
}

TClientHandshake::TClientHandshake(const TEncoderKey& Key) : FKey(Key) {
    ::StartSodium();
    FHello = std::string(Magic) + Random();
}

TClientHandshake::~TClientHandshake() = default;

std::optional<TSession> TClientHandshake::Finish(std::string_view Reply, std::string& Proof,
                                                 std::string& Run) {
    if (Reply.size() != ReplySize || Reply.substr(0, Magic.size()) != Magic) return std::nullopt;
    const std::string meeting =
        FHello.substr(Magic.size()) + std::string(Reply.substr(Magic.size(), RandomSize + RunSize));
    if (!SameProof(Derive(FKey, HostProof, meeting), Reply.substr(Magic.size() + RandomSize + RunSize)))
        return std::nullopt;
    Proof = AsText(Derive(FKey, ClientProof, meeting));
    Run = meeting.substr(2 * RandomSize);
    return SessionOf(FKey, meeting, true);
}

std::string NewRun() {
    ::StartSodium();
    return Random(RunSize);
}

THostHandshake::THostHandshake(const TEncoderKey& Key, std::string Run) : FKey(Key), FRun(std::move(Run)) {
    ::StartSodium();
    if (FRun.size() != RunSize) throw std::logic_error("a host run has 16 bytes");
}

THostHandshake::~THostHandshake() = default;

std::optional<std::string> THostHandshake::Reply(std::string_view Hello) {
    if (Hello.size() != HelloSize || Hello.substr(0, Magic.size()) != Magic) return std::nullopt;
    const std::string mine = Random();
    FMeeting = std::string(Hello.substr(Magic.size())) + mine + FRun;
    return std::string(Magic) + mine + FRun + AsText(Derive(FKey, HostProof, FMeeting));
}

std::optional<TSession> THostHandshake::Finish(std::string_view Proof) {
    if (FMeeting.empty() || !SameProof(Derive(FKey, ClientProof, FMeeting), Proof)) return std::nullopt;
    return SessionOf(FKey, FMeeting, false);
}

}  // namespace Link
