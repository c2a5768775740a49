#pragma once
// The open connections of every listener of a process and the threads that serve them, under one limit
// (MaxConnections). At the limit, room is made at the expense of the address that holds the most
// connections (the newcomer counted with its own): one that writes or has written its answer (it closes
// once the answer is out), else its connection idle the longest, else one whose request is still coming, else
// one whose request waits for a device's turn (the request is then not executed); never one whose request has
// started a device call, which is answered first. The newcomer's own address gives up only answered and idle
// connections, and no address that holds fewer than the newcomer's is asked. Only when nothing can make room
// is the new connection closed at once.
//
// A connection thread serves one connection at a time; when that one ends, the thread waits up to
// ThreadLinger for the next (a PMS opens a connection per request, and a new thread each time costs more
// than the request), and ends when none comes, when the last listener stops, or when one more waiting
// thread would let the connections and the waiting threads together outnumber MaxConnections.
//
// Thread-safe. Shared by the listeners and every connection thread, so a thread that outlives a stop
// still finds it.

#include <chrono>
#include <cstddef>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/RateLimitedLine.h"
#include "base/ThreadRules.h"

class TSocketConnection;
struct TListenerTerms;

class TConnectionRegistry : public std::enable_shared_from_this<TConnectionRegistry> {
public:
    using TClock = std::chrono::steady_clock;

    struct TLimits {
        std::size_t MaxConnections = 256;
        std::chrono::milliseconds ThreadLinger{10000};  // a connection thread's wait for the next connection
    };

    // The registry's part of each connection, under its lock (not annotated: the analysis cannot tell
    // that the registry a caller locks is this connection's).
    struct TSlot {
        // A message has come whole and is under way (or is done, and the connection closes).
        bool Handling = false;
        bool Answered = false;  // of Handling: its answer is being written, or has been
        bool Begun = false;     // part of a message has come
        bool Evicted = false;   // shut down (or, once answered, to close) to make room for a new one
        TClock::time_point Since = TClock::now();  // of being idle, or of the message begun or come
        // Its place among the open connections, which it leaves as it closes.
        std::list<std::shared_ptr<TSocketConnection>>::iterator Entry;
    };

    explicit TConnectionRegistry(TLimits Limits) : FLimits(Limits) {}
    ~TConnectionRegistry();
    TConnectionRegistry(const TConnectionRegistry&) = delete;
    TConnectionRegistry& operator=(const TConnectionRegistry&) = delete;

    const TLimits& Limits() const { return FLimits; }

    // How the open connections stand: idle, with a message coming, with a request that waits for a
    // device's turn, or with one under way otherwise (a device call started, or work of its own).
    struct TCensus {
        std::size_t Idle = 0, Coming = 0, Waiting = 0, Working = 0;
    };
    TCensus Census();

    // A listener begins to hand connections over; paired with StopListener.
    void ListenerStarted();
    // From a listener's accept thread (or a connector's): serves Connection on a connection thread, making
    // room at the limit first, or closes it when no room can be made (logged once per burst) or no thread
    // can be had. Whether it is served.
    bool Admit(std::shared_ptr<TSocketConnection> Connection);
    // The stop of the listener of Terms (its Stopping set): shuts its connections down that wait for a
    // message and waits up to Wait for all of them to end (and, after the last listener, for every
    // waiting thread). The number of its connections still open then; their threads are left to finish.
    std::size_t StopListener(const TListenerTerms& Terms, std::chrono::milliseconds Wait);

    // From a connection's own thread.
    void SetBegun(TSocketConnection& Connection);
    // A message has come whole: false when the connection was shut down to make room meanwhile (the
    // message is then not handled, though its bytes may have been read).
    bool BeginMessage(TSocketConnection& Connection);
    // The connection is about to write (while it handles a message: its answer). From now on it makes
    // room without being cut: it closes once the message is done.
    void Answering(TSocketConnection& Connection);
    // The message is done and the connection waits for the next: false when it is to close instead, to
    // make room.
    bool EndMessage(TSocketConnection& Connection);
    bool Evicted(const TSocketConnection& Connection);
    void Closed(TSocketConnection& Connection);

private:
    // A connection thread, started by Admit and joined once it has ended. The thread holds it too, so
    // that a thread left running after a stop still has it.
    struct TThread {
        std::thread Thread;
        bool Ended = false;  // under the lock; the thread does nothing after setting it
    };

    // Shuts a connection down to make room for one from Newcomer; the line that says which, or nothing
    // when none can make room.
    std::optional<std::string> MakeRoom(const std::string& Newcomer) REQUIRES(FMutex);
    // Of the listener of Terms, the connections still open.
    std::size_t OpenOf(const TListenerTerms& Terms) REQUIRES(FMutex);
    void Uncount(const std::string& Peer) REQUIRES(FMutex);
    // Joins the threads that have ended.
    void Reap() REQUIRES(FMutex);
    // A connection thread: serves Connection, then each one handed over while it waits.
    void ServeConnections(std::shared_ptr<TSocketConnection> Connection, TThread& Self);

    const TLimits FLimits;
    TMutex FMutex;
    TCondition FChanged;  // a connection closed or a thread ended, while a stop waits
    std::list<std::shared_ptr<TSocketConnection>> FConnections GUARDED_BY(FMutex);  // the open ones
    std::size_t FOpen GUARDED_BY(FMutex) = 0;
    std::size_t FEvicting GUARDED_BY(FMutex) = 0;  // of FOpen: shut down to make room
    std::map<std::string, std::size_t, std::less<>> FPerPeer
        GUARDED_BY(FMutex);                         // open, not evicted, by address
    std::size_t FListeners GUARDED_BY(FMutex) = 0;  // started and not stopped
    std::size_t FStopsWaiting GUARDED_BY(FMutex) = 0;
    std::size_t FRefused GUARDED_BY(FMutex) = 0;  // connections turned away in this burst

    std::list<std::shared_ptr<TThread>> FThreads GUARDED_BY(FMutex);  // not joined yet
    std::size_t FRunning GUARDED_BY(FMutex) = 0;                      // threads that have not ended
    std::size_t FWaiting GUARDED_BY(FMutex) = 0;                      // of FRunning: waiting for a connection
    // Admitted connections for the waiting threads, never more than FWaiting; the first waiting thread to
    // wake takes the oldest.
    std::deque<std::shared_ptr<TSocketConnection>> FHanded GUARDED_BY(FMutex);
    TCondition FHandedOver;  // a connection was handed over, or the last listener stops

    TRateLimitedLine FEvictions;  // once a minute
};

// The registry that the listeners and connectors of this process share while any of them holds it, so that
// MaxConnections counts all their connections together: made with Limits by the first that asks while none
// holds it. Thread-safe.
std::shared_ptr<TConnectionRegistry> SharedConnectionRegistry(const TConnectionRegistry::TLimits& Limits);
