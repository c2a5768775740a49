#include "host/MessageDispatch.h"

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/TextCodec.h"
#include "host/ProcessState.h"
#include "host/RequestContext.h"
#include "host/WriteLog.h"

namespace {

// Request bytes for the log: well-formed UTF-8 as it is, every other byte as \xNN.
std::string EscapedBytes(std::string_view Bytes) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < Bytes.size();) {
        const auto lead = static_cast<unsigned char>(Bytes[i]);
        const std::size_t n = lead < 0x80             ? 1
                              : (lead & 0xE0) == 0xC0 ? 2
                              : (lead & 0xF0) == 0xE0 ? 3
                              : (lead & 0xF8) == 0xF0 ? 4
                                                      : 0;
        bool whole = n > 0 && i + n <= Bytes.size();
        for (std::size_t k = 1; whole && k < n; ++k)
            whole = (static_cast<unsigned char>(Bytes[i + k]) & 0xC0) == 0x80;
        if (whole) {
            out.append(Bytes.substr(i, n));
            i += n;
        } else {
            out += "\\x";
            out += hex[lead >> 4];
            out += hex[lead & 0xF];
            ++i;
        }
    }
    return out;
}

// One connection's requests, each dispatched to a fresh handler. The handler writes through this
// object, which notes what the answer's moment decides.
class TDispatchSession final : public TProtocolSession, private TConnection {
public:
    TDispatchSession(TServedConnection& Connection, TStatusSink& Memo,
                     const TMessageDispatch::TCreateHandler& CreateHandler, bool KeepsConnections)
        : FConnection(Connection),
          FMemo(Memo),
          FCreateHandler(CreateHandler),
          FKeepsConnections(KeepsConnections) {}

    // True when the connection stays open: a kind that keeps connections, KeepConnection on as its answer
    // went out (after the handler, when there was no answer), and the answer written whole.
    bool Message(const std::string& Request) override {
        FKeepAtAnswer.reset();
        FWriteError.clear();
        std::unique_ptr<TMessageHandler> handler = FCreateHandler(&FMemo);
        const std::string text = Utf8OrEmpty(Request);
        // The handler gets the empty text; the log keeps what came.
        if (text.empty() && !Request.empty())
            WriteLog("来自 " + FConnection.Peer() +
                     " 的请求不是有效的 UTF-8，按空请求处理: " + EscapedBytes(Request));
        try {
            handler->HandleMessage(*this, text);
        } catch (const ERequestAbandoned& e) {
            WriteLog(e.what());
            return false;
        } catch (const std::exception& e) {  // the handler logged the request; this says why it had no answer
            if (!FKeepAtAnswer)
                WriteLog("请求处理出错，" + FConnection.Peer() + " 的连接已关闭，没有应答: " + e.what());
            return false;
        } catch (...) {
            if (!FKeepAtAnswer) WriteLog("请求处理出错，" + FConnection.Peer() + " 的连接已关闭，没有应答");
            return false;
        }
        handler.reset();
        if (!FWriteError.empty()) {
            WriteLog("应答没有送达 " + FConnection.Peer() + "，连接已关闭: " + FWriteError);
            return false;
        }
        return FKeepsConnections && FKeepAtAnswer.value_or(KeepConnection);
    }

private:
    // All bytes, or an error; after an error the connection is closed, whatever KeepConnection says.
    void Write(std::string_view Bytes) override {
        // Decided before the PMS can see the answer, so nothing it does afterwards on another
        // connection changes what happens to this one.
        FKeepAtAnswer = KeepConnection.load();
        try {
            FConnection.Write(Bytes);
        } catch (const std::runtime_error& e) {
            FWriteError = e.what();
            throw;
        }
    }

    TServedConnection& FConnection;
    TStatusSink& FMemo;
    const TMessageDispatch::TCreateHandler& FCreateHandler;
    const bool FKeepsConnections;
    std::optional<bool> FKeepAtAnswer;  // KeepConnection as the answer went out
    std::string FWriteError;            // why the answer did not go out whole
};

}  // namespace

std::unique_ptr<TProtocolSession> TMessageDispatch::Open(TServedConnection& Connection, TStatusSink& Memo) {
    return std::make_unique<TDispatchSession>(Connection, Memo, FCreateHandler, FKeepsConnections);
}
