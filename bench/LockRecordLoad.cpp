// lock-load: the PMS side of the lock-record link benchmark. It connects to keybridge's record link,
// starts the link as a PMS does, and sends key requests on it.
//
//   lock-load --port P --requests N --encoders LIST [--hung KC] [--seconds S] [--label TEXT]
//       N new keys (KR), each for a room of its own, spread over the encoders of LIST (comma-separated
//       KC values, in turn), all sent at once; waits for every answer. With --hung, one more KR goes first
//       to the encoder KC and its answer is not waited for (an encoder held by a hung write). Prints
//       "TEXT<TAB>seconds until the last answer<TAB>answers OK<TAB>other answers"; exit status 1 when an
//       answer does not come within S seconds (60).
//
// Loopback only; every wait has its limit.

#include <chrono>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/DateTime.h"
#include "base/StrUtils.h"
#include "client/PmsLink.h"
#include "client/RecordConnection.h"
#include "wire/LockRecordFramer.h"

namespace {

using TClock = std::chrono::steady_clock;

struct TUsage {
    std::string Message;
};

std::vector<std::string> Split(const std::string& Text) {
    std::vector<std::string> parts;
    std::stringstream in(Text);
    for (std::string part; std::getline(in, part, ',');)
        if (!part.empty()) parts.push_back(part);
    return parts;
}

TLockRecord KeyRequest(const std::string& Encoder, int Number) {
    TLockRecord record{"KR", {}};
    record.Add("KC", Encoder).Add("WS", "BENCH" + std::to_string(Number)).Add("KT", "N");
    record.Add("RN", std::to_string(2100 + Number)).Add("GD", LockDate(IncMinute(Now(), 2 * 24 * 60)));
    return record;
}

int Run(const std::map<std::string, std::string>& Options) {
    std::int32_t port = 0, requests = 0, seconds = 60;
    if (!Options.contains("--port") || !TryStrToInt(Options.at("--port"), port) || port < 1 || port > 65535)
        throw TUsage{"--port needs a port"};
    if (!Options.contains("--requests") || !TryStrToInt(Options.at("--requests"), requests) || requests < 1)
        throw TUsage{"--requests needs a count"};
    if (Options.contains("--seconds") && (!TryStrToInt(Options.at("--seconds"), seconds) || seconds < 1))
        throw TUsage{"--seconds needs a count"};
    const std::vector<std::string> encoders =
        Split(Options.contains("--encoders") ? Options.at("--encoders") : "");
    if (encoders.empty()) throw TUsage{"--encoders needs one KC at least"};
    const std::string label = Options.contains("--label") ? Options.at("--label") : "link";

    asio::io_context context;
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(),
                                           static_cast<std::uint16_t>(port));
    const TClock::time_point deadline = TClock::now() + std::chrono::seconds(seconds);
    TRecordConnection connection = TRecordConnection::Connect(context, endpoint, deadline);
    TLockRecordFramer framer;
    TPmsLink link;
    std::set<std::string> waiting;  // the WS of each request whose answer is awaited
    int ok = 0, other = 0;
    const auto send = [&](const std::vector<TLockRecord>& Records) {
        std::string bytes;
        for (const TLockRecord& record : Records) bytes += EncodeLockRecord(record, TCodePage::Gbk);
        if (!bytes.empty()) connection.Send(bytes, deadline);
    };
    // Takes in what comes until Done holds; false when the limit passes first.
    const auto await = [&](const auto& Done) {
        while (!Done()) {
            if (TClock::now() >= deadline) return false;
            framer.Append(connection.Receive(deadline));
            for (std::string bytes; framer.Next(bytes) == TFramer::TResult::Ready;) {
                const TPmsStep step = link.Received(DecodeLockRecord(bytes, TCodePage::Gbk), Now());
                send(step.Send);
                for (const TLockRecord& answer : step.Data) {
                    const std::string* ws = answer.Find("WS");
                    if (answer.Id != "KA" || ws == nullptr || !waiting.erase(*ws)) continue;
                    const std::string* status = answer.Find("AS");
                    (status != nullptr && *status == "OK" ? ok : other) += 1;
                }
            }
        }
        return true;
    };

    send(link.Opened(Now()).Send);
    if (!await([&] { return link.Up(); })) {
        std::cerr << "lock-load: the link did not come up within " << seconds << " s\n";
        return 1;
    }
    std::vector<TLockRecord> records;
    if (Options.contains("--hung")) records.push_back(KeyRequest(Options.at("--hung"), 0));
    for (int i = 1; i <= requests; ++i) {
        records.push_back(KeyRequest(encoders[static_cast<std::size_t>(i - 1) % encoders.size()], i));
        waiting.insert("BENCH" + std::to_string(i));
    }
    const TClock::time_point start = TClock::now();
    send(records);
    if (!await([&] { return waiting.empty(); })) {
        std::cerr << "lock-load: " << waiting.size() << " answers did not come within " << seconds << " s\n";
        return 1;
    }
    const std::chrono::duration<double> took = TClock::now() - start;
    std::cout << label << "\t" << took.count() << "\t" << ok << "\t" << other << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc % 2 == 0) throw TUsage{"every option needs a value"};
        std::map<std::string, std::string> options;
        for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
        return Run(options);
    } catch (const TUsage& e) {
        std::cerr << "lock-load: " << e.Message << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "lock-load: " << e.what() << "\n";
        return 1;
    }
}
