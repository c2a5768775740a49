// keybridge-pms: a PMS of the lock-record link, for trying keybridge's record link by hand. It connects (or
// listens), starts the link as a PMS does, sends one key record, prints every record that goes either way,
// ends the link and exits with the answer's status (client/PmsCommandLine.h).

#include <chrono>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "base/DateTime.h"
#include "base/Os.h"
#include "client/PmsCommandLine.h"
#include "client/PmsLink.h"
#include "client/RecordConnection.h"
#include "wire/LockRecordFramer.h"

namespace {

using TClock = std::chrono::steady_clock;

// How long the end of the link waits for the lock system's LE.
constexpr auto EndWait = std::chrono::seconds(2);

// One connection's records: sent and received through the link, each printed as it goes.
class TSession {
public:
    TSession(TRecordConnection& Connection, TPmsLink& Link, TCodePage CodePage)
        : FConnection(Connection),
          FLink(Link),
          FCodePage(CodePage),
          FFramer(CodePage, [](const std::string& Line) { std::cerr << "keybridge-pms: " << Line << "\n"; }) {
    }

    void Do(const TPmsStep& Step) {
        for (const std::string& note : Step.Notes) std::cerr << "keybridge-pms: " << note << "\n";
        for (const TLockRecord& record : Step.Send) {
            std::cout << "→ " << RenderLockRecord(record) << std::endl;
            FConnection.Send(EncodeLockRecord(record, FCodePage), TClock::now() + EndWait);
        }
        for (const TLockRecord& record : Step.Data) Data.push_back(record);
    }

    // Handles what comes until Done holds, the link has ended, or Deadline passes; whether Done holds.
    bool Await(const std::function<bool()>& Done, TClock::time_point Deadline) {
        while (!Done() && !FLink.Ended()) {
            if (TClock::now() >= Deadline) return false;
            FFramer.Append(FConnection.Receive(Deadline));
            std::string bytes;
            while (FFramer.Next(bytes) == TFramer::TResult::Ready) {
                try {
                    const TLockRecord record = DecodeLockRecord(bytes, FCodePage);
                    std::cout << "← " << RenderLockRecord(record) << std::endl;
                    Do(FLink.Received(record, Now()));
                } catch (const EBadLockRecord& e) {
                    std::cout << "← " << LockBytesForLog(bytes, FCodePage) << std::endl;
                    std::cerr << "keybridge-pms: 这条记录无法读取: " << e.what() << "\n";
                }
            }
        }
        return Done();
    }

    std::vector<TLockRecord> Data;  // what came that is no link record

private:
    TRecordConnection& FConnection;
    TPmsLink& FLink;
    TCodePage FCodePage;
    TLockRecordFramer FFramer;
};

// The answer to Request among Records: KZ to a KZ, KA to the others, with the KC and WS that it sent.
const TLockRecord* AnswerTo(const TLockRecord& Request, const std::vector<TLockRecord>& Records) {
    const std::string id = Request.Id == "KZ" ? "KZ" : "KA";
    for (const TLockRecord& record : Records) {
        const bool echoes = [&] {
            for (const char* field : {"KC", "WS"})
                if (Request.Find(field) &&
                    (!record.Find(field) || *record.Find(field) != *Request.Find(field)))
                    return false;
            return true;
        }();
        if (record.Id == id && echoes) return &record;
    }
    return nullptr;
}

int Run(const TPmsCommand& Command) {
    const auto limit = std::chrono::seconds(Command.TimeoutSeconds);
    const std::string seconds = std::to_string(Command.TimeoutSeconds);
    asio::io_context context;
    const asio::ip::tcp::endpoint endpoint = ResolvePmsEndpoint(context, Command.Host, Command.Port);
    TRecordConnection connection =
        Command.Listen ? TRecordConnection::Accept(context, endpoint, TClock::now() + limit,
                                                   [](const asio::ip::tcp::endpoint& At) {
                                                       std::cout << "正在监听 " << At.address().to_string()
                                                                 << ":" << At.port() << std::endl;
                                                   })
                       : TRecordConnection::Connect(context, endpoint, TClock::now() + limit);
    TPmsLink link;
    TSession session(connection, link, Command.CodePage);

    session.Do(link.Opened(Now()));
    if (!session.Await([&] { return link.Up(); }, TClock::now() + limit)) {
        std::cerr << "keybridge-pms: 门锁系统没有在 " << seconds << " 秒内完成链路的开始（LD、LR、LA）\n";
        return PmsExitNoAnswer;
    }
    int status = 0;
    if (Command.Record) {
        const TLockRecord& request = *Command.Record;
        if (!link.Wants(request.Id))
            std::cerr << "keybridge-pms: 门锁系统的 LR 中没有 " << request.Id << "，仍然发送\n";
        session.Do({{request}, {}, {}, false});
        const bool answered =
            session.Await([&] { return AnswerTo(request, session.Data) != nullptr; }, TClock::now() + limit);
        if (!answered) {
            std::cerr << "keybridge-pms: "
                      << (link.Ended() ? "门锁系统结束了链路，没有应答"
                                       : "门锁系统没有在 " + seconds + " 秒内应答")
                      << "\n";
            return PmsExitNoAnswer;
        }
        const std::string* answerStatus = AnswerTo(request, session.Data)->Find("AS");
        status = PmsExitStatus(answerStatus ? *answerStatus : "");
    }
    try {  // the answer is in: an end that goes wrong changes nothing
        session.Do(link.End(Now()));
        session.Await([&] { return link.Ended(); }, TClock::now() + EndWait);
    } catch (const EPmsError&) {
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const Os::TUtf8Arguments utf8(argc, argv);
    Os::PrepareConsole();
    TPmsCommand command;
    try {
        command = ParsePmsCommandLine(std::vector<std::string>(argv + 1, argv + argc), Now());
    } catch (const EUsageError& e) {
        std::cerr << "keybridge-pms: " << e.what() << "\n请看 'keybridge-pms --help'。\n";
        return PmsExitUsage;
    }
    if (command.Kind == TPmsCommand::TKind::Help) {
        std::cout << PmsUsage;
        return 0;
    }
    if (command.Kind == TPmsCommand::TKind::Version) {
        std::cout << "keybridge-pms " << KEYBRIDGE_VERSION << "\n";
        return 0;
    }
    try {
        return Run(command);
    } catch (const ENoAnswer& e) {
        std::cerr << "keybridge-pms: 连接在应答之前断开（" << e.what() << "）\n";
    } catch (const EPmsError& e) {
        std::cerr << "keybridge-pms: " << e.what() << "\n";
    }
    return PmsExitNoAnswer;
}
