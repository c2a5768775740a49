#pragma once
// The request handler of the NUL-framed XML protocols (every interface kind's): each request is decoded
// from UTF-8 and handed to a fresh message handler of the kind, which answers it; the handler is freed
// once it has returned. After the answer the connection closes, unless the kind keeps connections and
// KeepConnection was on as the answer went out.

#include <functional>
#include <memory>

#include "host/MessageHandler.h"
#include "host/RequestHandler.h"
#include "host/StatusSink.h"

// Immutable once made, so any connection's thread may use it.
class TMessageDispatch final : public TRequestHandler {
public:
    using TCreateHandler = std::function<std::unique_ptr<TMessageHandler>(TStatusSink* Memo)>;

    TMessageDispatch(TCreateHandler CreateHandler, bool KeepsConnections)
        : FCreateHandler(std::move(CreateHandler)), FKeepsConnections(KeepsConnections) {}

    std::unique_ptr<TProtocolSession> Open(TServedConnection& Connection, TStatusSink& Memo) override;

private:
    const TCreateHandler FCreateHandler;
    const bool FKeepsConnections;
};
