#pragma once
// The shape every interface kind's request handler shares: created for one request, HandleMessage does
// all the work including writing the response, then the dispatch frees it.

#include <string>
#include <string_view>

#include "host/StatusSink.h"

// The connection a request came from, as a handler sees it.
class TConnection {
public:
    virtual ~TConnection() = default;
    // Writes all bytes in one piece; throws std::runtime_error with the reason when it cannot.
    virtual void Write(std::string_view Bytes) = 0;
};

// What every handler's SendResponse does: writes Document and its NUL in one write. A failed write is
// not raised (the PMS is gone, the request itself is done): with LogError its message becomes a log
// line, otherwise it is dropped silently.
void SendDocument(TConnection& Connection, std::string_view Document, bool LogError);

// The log line every handler starts a request with.
void LogRequest(const std::string& Text);
// The door-lock and hand-tag handlers' closing log lines: the answer, and the end of the operation.
void LogResponse(const std::string& Document);

class TMessageHandler {
public:
    // The memo is kept, never written by a handler.
    explicit TMessageHandler(TStatusSink* Memo) : FMemo(Memo) {}
    virtual ~TMessageHandler() = default;

    // Text is the request, already decoded (UTF-8). May throw: the dispatch then closes the connection.
    virtual void HandleMessage(TConnection& Connection, const std::string& Text) = 0;

protected:
    TStatusSink* FMemo;
};
