#include "host/ConnectionRegistry.h"

#include <exception>
#include <string_view>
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

void TConnectionRegistry::Admit(std::shared_ptr<TSocketConnection> Connection) {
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
            return;  // closed as it goes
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
            return;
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
    if (evicted) FEvictions.Log(*evicted);
    if (refused > 0) WriteLog("连接数已回落，此前因连接数上限拒绝了 " + std::to_string(refused) + " 个连接");
}

std::optional<std::string> TConnectionRegistry::MakeRoom(const std::string& Newcomer) {
    // How a connection makes room, the cheapest first: idle, with a request still coming, with a request
    // that waits for a device's turn (whose call then never starts). One whose call has started cannot.
    enum TRank { Idle, Coming, Waiting, None };
    struct TChoice {
        TSocketConnection* Connection = nullptr;
        TRank Rank = None;
        TClock::time_point Since{};
    };
    // A waiting request whose call starts as it is chosen cannot be cut: the next look chooses another.
    for (int look = 0; look < 3; ++look) {
        std::map<std::string_view, TChoice> best;  // by address
        for (const std::shared_ptr<TSocketConnection>& connection : FConnections) {
            const TSlot& slot = connection->Slot;
            if (slot.Evicted) continue;
            const TRank rank = !slot.Handling                      ? (slot.Begun ? Coming : Idle)
                               : connection->DeviceTurns()->Waits() ? Waiting
                                                                    : None;
            if (rank == None) continue;
            TChoice& choice = best[connection->Peer()];
            // Idle or coming: the oldest; waiting: the newest, whose wait has cost it the least.
            if (rank < choice.Rank ||
                (rank == choice.Rank && (rank == Waiting ? slot.Since > choice.Since : slot.Since < choice.Since)))
                choice = {connection.get(), rank, slot.Since};
        }
        // The address that holds the most, the newcomer counted with its own; at a tie, the newcomer's.
        const TChoice* chosen = nullptr;
        std::pair<std::size_t, bool> most{0, false};
        for (const auto& [peer, choice] : best) {
            const auto held = FPerPeer.find(peer);
            const std::pair<std::size_t, bool> weight{
                (held == FPerPeer.end() ? 0 : held->second) + (peer == Newcomer ? 1 : 0), peer == Newcomer};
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
        victim.Shutdown();
        const std::string limit = "已有 " + std::to_string(FLimits.MaxConnections) + " 个连接（[SysOption] MaxConnections），";
        switch (chosen->Rank) {
            case Idle:
                return limit + "关闭空闲最久的连接 " + victim.Peer() + "，为新连接让位";
            case Coming:
                return limit + "关闭 " + victim.Peer() + " 的一个请求未收全的连接，为新连接让位";
            default:
                return limit + "关闭 " + victim.Peer() + " 的一个等待设备的请求的连接（请求没有执行），为新连接让位";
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
        if (&connection->Terms() == &Terms && !connection->Slot.Handling)
            connection->Shutdown();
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

void TConnectionRegistry::SetHandling(TSocketConnection& Connection, bool Handling) {
    const TLock lock(FMutex);
    Connection.Slot.Handling = Handling;
    Connection.Slot.Begun = false;
    Connection.Slot.Since = TClock::now();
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
