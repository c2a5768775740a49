#include "host/ConnectionRegistry.h"

#include <exception>
#include <string_view>
#include <tuple>
#include <utility>

#include "host/SocketConnection.h"
#include "host/WriteLog.h"

TConnectionRegistry::~TConnectionRegistry() {
    // Threads that outlived every stop hold the registry; the last of them may be the one ending here.
    const TLock lock(FMutex);
    for (const std::shared_ptr<TThread>& thread : FThreads)
        if (thread->Thread.joinable()) thread->Thread.detach();
}

void TConnectionRegistry::ListenerStarted() {
    const TLock lock(FMutex);
    ++FListeners;
}

bool TConnectionRegistry::Admit(std::shared_ptr<TSocketConnection> Connection) {
    TLock lock(FMutex);
    Reap();
    std::optional<std::string> evicted;
    if (FOpen - FEvicting >= FLimits.MaxConnections) {
        evicted = MakeRoom(Connection->Peer());
        if (!evicted) {
            if (FRefused++ == 0) {
                lock.unlock();
                WriteLog("已有 " + std::to_string(FLimits.MaxConnections) +
                         " 个连接（[SysOption] MaxConnections），新连接被拒绝，直到有连接结束");
            }
            return false;  // closed as it goes
        }
    }
    bool handed = false;  // told once the lock is let go, which the woken thread takes first
    if (FWaiting > FHanded.size()) {
        FHanded.push_back(Connection);
        handed = true;
    } else {
        auto thread = std::make_shared<TThread>();
        try {
            // The thread keeps what it uses alive, should it outlive the listener.
            thread->Thread = std::thread([self = shared_from_this(), Connection, thread]() mutable {
                self->ServeConnections(std::move(Connection), *thread);
            });
        } catch (const std::exception& e) {  // no thread to be had: this connection is dropped
            lock.unlock();
            WriteLog(e.what());
            return false;
        }
        FThreads.push_back(std::move(thread));
        ++FRunning;
    }
    Connection->Slot.Entry = FConnections.insert(FConnections.end(), Connection);
    ++FOpen;
    ++FPerPeer[Connection->Peer()];
    const std::size_t refused = std::exchange(FRefused, 0);
    lock.unlock();
    if (handed) FHandedOver.notify_one();
    if (evicted) {
        if (auto line = FEvictions.Note("", *evicted)) WriteLog(*line);
    }
    if (refused > 0) WriteLog("连接数已回落，此前因连接数上限拒绝了 " + std::to_string(refused) + " 个连接");
    return true;
}

namespace {

// How a connection would make room, the cheapest first: answering (it closes once its answer is out),
// idle, with a request still coming, with a request that waits for a device's turn (whose
// call then never starts). One whose request is under way otherwise (a device call started) cannot.
enum TRank { Answered, Idle, Coming, Waiting, None };

TRank RankOf(const TConnectionRegistry::TSlot& Slot, const TDeviceTurnClaim& Turns) {
    if (!Slot.Handling) return Slot.Begun ? Coming : Idle;
    if (Slot.Answered) return Answered;
    return Turns.Waits() ? Waiting : None;
}

}  // namespace

TConnectionRegistry::TCensus TConnectionRegistry::Census() {
    const TLock lock(FMutex);
    TCensus census;
    for (const std::shared_ptr<TSocketConnection>& connection : FConnections) {
        switch (RankOf(connection->Slot, *connection->DeviceTurns())) {
            case Idle:
                ++census.Idle;
                break;
            case Coming:
                ++census.Coming;
                break;
            case Waiting:
                ++census.Waiting;
                break;
            default:
                ++census.Working;
                break;
        }
    }
    return census;
}

std::optional<std::string> TConnectionRegistry::MakeRoom(const std::string& Newcomer) {
    struct TChoice {
        TSocketConnection* Connection = nullptr;
        TRank Rank = None;
        TClock::time_point Since{};
    };
    // A waiting request whose call starts as it is chosen cannot be cut: the next look chooses another.
    for (int look = 0; look < 3; ++look) {
        // The best choice of each address. The newcomer's own address gives up only what loses nothing
        // (its idle or answered connections): cutting its own requests would serve nobody better.
        std::map<std::string_view, TChoice> best;
        for (const std::shared_ptr<TSocketConnection>& connection : FConnections) {
            const TSlot& slot = connection->Slot;
            if (slot.Evicted) continue;
            const TRank rank = RankOf(slot, *connection->DeviceTurns());
            if (rank == None || (rank > Idle && connection->Peer() == Newcomer)) continue;
            TChoice& choice = best[connection->Peer()];
            // The oldest; of the waiting ones the newest, whose wait has cost it the least.
            if (rank < choice.Rank || (rank == choice.Rank && (rank == Waiting ? slot.Since > choice.Since
                                                                               : slot.Since < choice.Since)))
                choice = {connection.get(), rank, slot.Since};
        }
        // The addresses that can give, by how many they hold (the newcomer counted with its own), at a tie
        // the newcomer's own first, then the cheapest choice. None that holds fewer than the newcomer's
        // own is asked.
        const auto own = FPerPeer.find(Newcomer);
        const std::size_t ownHeld = (own == FPerPeer.end() ? 0 : own->second) + 1;
        using TWeight = std::tuple<std::size_t, bool, int, TClock::duration>;
        const TChoice* chosen = nullptr;
        TWeight most{};
        for (const auto& [peer, choice] : best) {
            const bool isOwn = peer == Newcomer;
            const std::size_t held = isOwn ? ownHeld : FPerPeer.find(peer)->second;
            if (held < ownHeld) continue;
            const TClock::duration since = choice.Since.time_since_epoch();
            const TWeight weight{held, isOwn, -choice.Rank, choice.Rank == Waiting ? since : -since};
            if (chosen == nullptr || weight > most) {
                chosen = &choice;
                most = weight;
            }
        }
        if (chosen == nullptr) return std::nullopt;
        TSocketConnection& victim = *chosen->Connection;
        if (chosen->Rank == Waiting && !victim.DeviceTurns()->Cut()) continue;
        victim.Slot.Evicted = true;
        ++FEvicting;
        Uncount(victim.Peer());
        // One that answers closes as soon as its answer is out; the others end their waits and reads.
        if (chosen->Rank != Answered) victim.Shutdown();
        const std::string limit =
            "已有 " + std::to_string(FLimits.MaxConnections) + " 个连接（[SysOption] MaxConnections），";
        switch (chosen->Rank) {
            case Answered:
                return limit + "应答后关闭连接 " + victim.Peer() + "，为新连接让位";
            case Idle:
                return limit + "关闭空闲最久的连接 " + victim.Peer() + "，为新连接让位";
            case Coming:
                return limit + "关闭 " + victim.Peer() + " 的一个请求未收全的连接，为新连接让位";
            default:
                return limit + "关闭 " + victim.Peer() +
                       " 的一个等待设备的请求的连接（请求没有执行），为新连接让位";
        }
    }
    return std::nullopt;
}

void TConnectionRegistry::Uncount(const std::string& Peer) {
    const auto held = FPerPeer.find(Peer);
    if (held != FPerPeer.end() && --held->second == 0) FPerPeer.erase(held);
}

std::size_t TConnectionRegistry::OpenOf(const TListenerTerms& Terms) {
    std::size_t open = 0;
    for (const std::shared_ptr<TSocketConnection>& connection : FConnections)
        if (&connection->Terms() == &Terms) ++open;
    return open;
}

std::size_t TConnectionRegistry::StopListener(const TListenerTerms& Terms, std::chrono::milliseconds Wait) {
    const TLock lock(FMutex);
    const bool last = --FListeners == 0;
    if (last) FHandedOver.notify_all();
    for (const std::shared_ptr<TSocketConnection>& connection : FConnections) {
        if (&connection->Terms() == &Terms && !connection->Slot.Handling) connection->Shutdown();
    }
    ++FStopsWaiting;
    // After the last listener, every thread that waits for a connection ends too: then each thread left
    // serves an open connection.
    FChanged.wait_for(FMutex, Wait, [&]() REQUIRES(FMutex) {
        return OpenOf(Terms) == 0 && (!last || FRunning + FHanded.size() == FOpen);
    });
    --FStopsWaiting;
    Reap();
    if (last) {
        for (const std::shared_ptr<TThread>& thread : FThreads) thread->Thread.detach();
        FThreads.clear();
    }
    return OpenOf(Terms);
}

void TConnectionRegistry::SetBegun(TSocketConnection& Connection) {
    const TLock lock(FMutex);
    Connection.Slot.Begun = true;
    Connection.Slot.Since = TClock::now();
}

bool TConnectionRegistry::BeginMessage(TSocketConnection& Connection) {
    const TLock lock(FMutex);
    if (Connection.Slot.Evicted) return false;
    Connection.Slot.Handling = true;
    Connection.Slot.Answered = false;
    Connection.Slot.Since = TClock::now();
    return true;
}

void TConnectionRegistry::Answering(TSocketConnection& Connection) {
    const TLock lock(FMutex);
    Connection.Slot.Answered = Connection.Slot.Handling;
}

bool TConnectionRegistry::EndMessage(TSocketConnection& Connection) {
    const TLock lock(FMutex);
    if (Connection.Slot.Evicted) return false;
    Connection.Slot.Handling = false;
    Connection.Slot.Begun = false;
    Connection.Slot.Since = TClock::now();
    return true;
}

bool TConnectionRegistry::Evicted(const TSocketConnection& Connection) {
    const TLock lock(FMutex);
    return Connection.Slot.Evicted;
}

void TConnectionRegistry::Closed(TSocketConnection& Connection) {
    const TLock lock(FMutex);
    Connection.Close();
    if (Connection.Slot.Evicted)
        --FEvicting;
    else
        Uncount(Connection.Peer());
    --FOpen;
    FConnections.erase(Connection.Slot.Entry);  // its thread still holds it
    if (FStopsWaiting > 0) FChanged.notify_all();
}

void TConnectionRegistry::Reap() {
    FThreads.remove_if([](const std::shared_ptr<TThread>& Thread) {
        if (!Thread->Ended) return false;
        Thread->Thread.join();
        return true;
    });
}

void TConnectionRegistry::ServeConnections(std::shared_ptr<TSocketConnection> Connection, TThread& Self) {
    for (;;) {
        Connection->Serve();
        Connection.reset();
        const TLock lock(FMutex);
        if (FListeners > 0 && FOpen + FWaiting < FLimits.MaxConnections) {
            ++FWaiting;
            FHandedOver.wait_for(FMutex, FLimits.ThreadLinger,
                                 [this]() REQUIRES(FMutex) { return !FHanded.empty() || FListeners == 0; });
            --FWaiting;
            if (!FHanded.empty()) {  // even at a stop: it is open, and counted, until served
                Connection = std::move(FHanded.front());
                FHanded.pop_front();
                continue;
            }
        }
        Self.Ended = true;
        --FRunning;
        if (FStopsWaiting > 0) FChanged.notify_all();
        return;
    }
}

std::shared_ptr<TConnectionRegistry> SharedConnectionRegistry(const TConnectionRegistry::TLimits& Limits) {
    static TMutex mutex;
    static std::weak_ptr<TConnectionRegistry> shared;
    const TLock lock(mutex);
    std::shared_ptr<TConnectionRegistry> registry = shared.lock();
    if (!registry) {
        registry = std::make_shared<TConnectionRegistry>(Limits);
        shared = registry;
    }
    return registry;
}
