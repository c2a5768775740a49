// icdll-cost: the encoder library's own share of a ReadCard request, the part of keybridge's answer time
// that no server can save, for the serving benchmark.
//
//   icdll-cost --folder DIR [--calls N] [--library FILE]
//
// Loads the library as keybridge does (icdll/IcdllLibrary.h: the shipped one beside this program unless
// FILE is given), opens COM1 on the lock-system folder DIR, and makes N ReadCard calls back to back, each
// followed by the beep keybridge sounds after a good read. Prints
// "read<TAB>calls/s<TAB>p50 ms<TAB>p99 ms<TAB>failed" for the ReadCard call alone and "read+beep<TAB>..."
// for the pair, which is what one request costs the device: its calls/s is the most requests a second
// that any server of this library can answer.

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <numeric>
#include <string>
#include <vector>

#include "icdll/CardData.h"
#include "icdll/IcdllLibrary.h"

namespace {

using TClock = std::chrono::steady_clock;

struct TUsage {
    std::string Message;
};

double Milliseconds(TClock::duration Span) {
    return std::chrono::duration<double, std::milli>(Span).count();
}

double Percentile(std::vector<double>& Values, double Fraction) {
    std::sort(Values.begin(), Values.end());
    const auto index = static_cast<std::size_t>(Fraction * static_cast<double>(Values.size() - 1) + 0.5);
    return Values[std::min(index, Values.size() - 1)];
}

int Run(int argc, char** argv) {
    std::string folder;
    std::string library;
    int calls = 1000;
    for (int i = 1; i < argc; i += 2) {
        const std::string option = argv[i];
        if (i + 1 >= argc) throw TUsage{option + " needs a value"};
        const std::string value = argv[i + 1];
        if (option == "--folder") {
            folder = value;
        } else if (option == "--library") {
            library = value;
        } else if (option == "--calls") {
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), calls);
            if (ec != std::errc() || end != value.data() + value.size() || calls < 1 || calls > 1000000)
                throw TUsage{"--calls needs a whole number from 1 to 1000000"};
        } else {
            throw TUsage{"unknown option " + option};
        }
    }
    if (folder.empty()) throw TUsage{"usage: icdll-cost --folder DIR [--calls N] [--library FILE]"};

    const TIcdllFunctions icdll = LoadIcdll(library);
    std::array<std::uint8_t, ICDLL_BUFFER_SIZE> buffer{};
    PutBufferText(buffer.data(), folder);
    if (const std::uint8_t code = icdll.OpenPort(0, buffer.data()); code != ICDLL_OK) {
        std::cerr << "icdll-cost: OpenPort on " << folder << " answered " << int{code} << "\n";
        return 1;
    }

    std::vector<double> read;
    std::vector<double> readAndBeep;
    int failed = 0;
    for (int i = 0; i < calls; ++i) {
        std::int32_t serial = 0;
        const TClock::time_point start = TClock::now();
        const std::uint8_t code = icdll.ReadCard(buffer.data(), ICDLL_BUFFER_SIZE - 1, &serial);
        const TClock::time_point readDone = TClock::now();
        if (code == ICDLL_OK)
            icdll.Beep();
        else
            ++failed;
        read.push_back(Milliseconds(readDone - start));
        readAndBeep.push_back(Milliseconds(TClock::now() - start));
    }
    icdll.ClosePort();
    // The rate of calls made back to back: their count over the time spent in them.
    const double readSeconds = std::accumulate(read.begin(), read.end(), 0.0) / 1000.0;
    const double pairSeconds = std::accumulate(readAndBeep.begin(), readAndBeep.end(), 0.0) / 1000.0;
    std::printf("read\t%.0f\t%.3f\t%.3f\t%d\n", calls / readSeconds, Percentile(read, 0.50),
                Percentile(read, 0.99), failed);
    std::printf("read+beep\t%.0f\t%.3f\t%.3f\t%d\n", calls / pairSeconds, Percentile(readAndBeep, 0.50),
                Percentile(readAndBeep, 0.99), failed);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const TUsage& e) {
        std::cerr << "icdll-cost: " << e.Message << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "icdll-cost: " << e.what() << "\n";
        return 1;
    }
}
