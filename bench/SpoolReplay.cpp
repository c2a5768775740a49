// The memory an earlier run's audit spool costs at the next start: a spool of BENCH_SPOOL_ROWS undone rows
// (default 400000, about 50 MB) is opened and read back in the record store's batches, and the peak
// resident size is printed beside the file's size and against the peak before the spool was opened. (Under
// AddressSanitizer, set ASAN_OPTIONS=quarantine_size_mb=0, or freed memory counts as held.)

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "doorlock/AuditSpool.h"

namespace {

long PeakKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main() {
    const char* rows = std::getenv("BENCH_SPOOL_ROWS");
    const std::size_t count = rows != nullptr ? std::strtoul(rows, nullptr, 10) : 400000;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("spool-replay-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / "audit-spool.txt";
    {
        std::FILE* out = std::fopen(file.c_str(), "w");
        if (out == nullptr) return 1;
        for (std::size_t seq = 1; seq <= count; ++seq)
            std::fprintf(out,
                         "R|%zu|REG-%zu|20152403151430|0215|1|45322.597280092594|45322.597280092594|"
                         "45324.5|0|Guest Name %zu|45322.597280092594\n",
                         seq, seq, seq);
        std::fclose(out);
    }
    const long before = PeakKb();
    std::size_t read = 0;
    {
        TAuditSpool spool(file);
        for (auto batch = spool.NextLeftover(256); !batch.empty(); batch = spool.NextLeftover(256))
            read += batch.size();
    }
    const long after = PeakKb();
    std::printf(
        "spool replay: %zu rows, file %.1f MB, read back %zu; peak %ld kB before, %ld kB after "
        "(+%ld kB, %.3f of the file)\n",
        count, std::filesystem::file_size(file) / 1e6, read, before, after, after - before,
        (after - before) * 1024.0 / static_cast<double>(std::filesystem::file_size(file)));
    std::filesystem::remove_all(folder);
    return read == count ? 0 : 1;
}
