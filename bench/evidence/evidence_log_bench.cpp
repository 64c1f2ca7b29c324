// The session log under a busy session's load: records of mixed scripts, two
// file entries on captures, one flag in ten, one heartbeat in 600, a signer.
//
//   BM_PacedLog:   10 records a second for 60 s; reports the process's CPU time
//                  per wall second (goal: under 1% of one core).
//   BM_FloorWrite: the same lines pre-serialised, hashed once, one write(2)
//                  each: what the disk and the kernel cost on their own.
//   BM_BusyLog:    1,000,000 records as fast as the loop allows, 512 in
//                  flight; reports records per second (goal: 200,000), bytes
//                  per record, the resident memory at start and end, and the
//                  ratio to the floor. Checkpoints sync as they do in a session.

#include "base/json.h"
#include "base/loop.h"
#include "base/sha256.h"
#include "evidence/build_signer.h"
#include "evidence/hash_chain.h"
#include "evidence/line_sink.h"
#include "evidence/session_log_writer.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <deque>
#include <fcntl.h>
#include <malloc.h>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace evidence;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kBusyRecords = 1'000'000;
constexpr std::size_t kInFlight = 512;

double g_floorRecordsPerSecond = 0;

const char* const kTitles[] = {
    "Exam portal \xE2\x80\x94 question 12",
    "\xE7\xAC\x94\xE8\xAE\xB0 \xE2\x80\x94 Notes",
    "\xD0\x97\xD0\xB0\xD0\xBC\xD0\xB5\xD1\x82\xD0\xBA\xD0\xB8 \xC2\xB7 Editor",
    "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 \xEB\xAC\xB8\xEC\x84\x9C - Writer",
};

session::MonitorEventRecord busyRecord(std::int64_t i, std::vector<session::EvidenceFileEntry>& files)
{
    files.clear();
    base::Json data = base::Json::object();
    session::Severity severity = session::Severity::Info;
    QString kind = QStringLiteral("focus_change");
    if (i % 600 == 599) {
        kind = QStringLiteral("heartbeat");
        data["ticks"] = i;
        data["keyPresses"] = i * 3;
    } else {
        data["title"] = kTitles[i % 4];
        data["process"] = "exam-browser";
        data["pid"] = 4000 + i % 97;
        data["score"] = 0.125 * static_cast<double>(i % 8);
        if (i % 10 == 9) {
            severity = session::Severity::Flag;
            kind = QStringLiteral("capture");
            const QString stamp = QString::number(i);
            files.push_back({QStringLiteral("files/shots/") + stamp + QStringLiteral("-at.jpg"), QString(64, 'a'), 183211});
            files.push_back({QStringLiteral("files/snapshots/") + stamp + QStringLiteral(".json"), QString(64, 'b'), 5120});
        }
    }
    return session::newMonitorEvent(kind, severity, std::move(data));
}

BuildSigner benchSigner()
{
    std::array<std::uint8_t, 32> seed{};
    for (std::size_t i = 0; i < seed.size(); ++i)
        seed[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return BuildSigner::fromSeed(seed, QStringLiteral("0123456789abcdef"));
}

std::unique_ptr<SessionLogWriter> makeWriter(const QString& folder)
{
    const QString session = QStringLiteral("bench-session");
    const QString started = QStringLiteral("2026-05-04T09:03:07.250Z");
    auto writer = std::make_unique<SessionLogWriter>(folder, openEventLog(QDir(folder).filePath("events.jsonl")), session,
                                                     genesisHash(session, started), QString(64, 'c'));
    writer->setSigner(benchSigner());
    return writer;
}

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double residentMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

qint64 bytesInFolder(const QString& folder)
{
    return QFileInfo(QDir(folder).filePath("events.jsonl")).size()
           + QFileInfo(QDir(folder).filePath("checkpoints.jsonl")).size();
}

// Runs the Qt event loop, sleeping while idle, until `future` completes.
template <typename T>
void pumpUntilReady(const base::Future<T>& future)
{
    if (future.isReady())
        return;
    QEventLoop events;
    future.then([&events] { events.quit(); });
    events.exec();
}

void BM_PacedLog(benchmark::State& state)
{
    for (auto _ : state) {
        QTemporaryDir dir;
        auto writer = makeWriter(dir.path());
        base::Loop& loop = base::currentLoop();
        std::int64_t next = 0;
        const std::int64_t total = 600;
        base::Completer<void> done;
        std::vector<session::EvidenceFileEntry> files;
        std::function<void()> tick = [&] {
            base::Future<std::int64_t> appended = writer->appendRecord(busyRecord(next, files), files);
            if (++next < total)
                loop.startTimer(std::chrono::milliseconds(100), tick);
            else
                appended.then([&] { done.complete(); });
        };
        const double cpuBefore = processCpuSeconds();
        const Clock::time_point start = Clock::now();
        tick();
        pumpUntilReady(done.future());
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpu = processCpuSeconds() - cpuBefore;
        base::Future<void> closing = writer->closeSessionLog();
        pumpUntilReady(closing);
        state.counters["cpu_percent_of_core"] = 100.0 * cpu / wall;
        state.counters["records"] = static_cast<double>(total);
    }
}

void BM_FloorWrite(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        std::vector<std::string> lines;
        lines.reserve(kBusyRecords);
        ChainState chain{QString(64, '0'), 0};
        std::vector<session::EvidenceFileEntry> files;
        for (std::int64_t i = 0; i < kBusyRecords; ++i) {
            base::Json map = session::eventToMap(busyRecord(i, files));
            if (!files.empty()) {
                base::Json list = base::Json::array();
                for (const session::EvidenceFileEntry& entry : files)
                    list.push_back(session::fileEntryToMap(entry));
                map["files"] = std::move(list);
            }
            map["seq"] = i;
            lines.push_back(base::compactJson(map) + '\n');
        }
        const QByteArray path = QFile::encodeName(QDir(dir.path()).filePath("floor.jsonl"));
        const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        state.ResumeTiming();
        const Clock::time_point start = Clock::now();
        for (const std::string& line : lines) {
            benchmark::DoNotOptimize(base::sha256Hex(std::string_view(line)));
            if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                state.SkipWithError("write failed");
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        ::close(fd);
        g_floorRecordsPerSecond = static_cast<double>(kBusyRecords) / seconds;
        state.counters["records_per_second"] = g_floorRecordsPerSecond;
        state.PauseTiming();
        // The million lines go, and the heap they fragmented is handed back, so that the next
        // benchmark does not pay for this one's allocations.
        std::vector<std::string>().swap(lines);
        ::malloc_trim(0);
        state.ResumeTiming();
    }
}

void BM_BusyLog(benchmark::State& state)
{
    for (auto _ : state) {
        QTemporaryDir dir;
        auto writer = makeWriter(dir.path());
        const double residentStart = residentMiB();
        std::deque<base::Future<std::int64_t>> inFlight;
        std::vector<session::EvidenceFileEntry> files;
        const Clock::time_point start = Clock::now();
        for (std::int64_t i = 0; i < kBusyRecords; ++i) {
            if (inFlight.size() >= kInFlight) {
                pumpUntilReady(inFlight.front());
                while (!inFlight.empty() && inFlight.front().isReady())
                    inFlight.pop_front();
            }
            inFlight.push_back(writer->appendRecord(busyRecord(i, files), files));
        }
        pumpUntilReady(inFlight.back());
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const double residentEnd = residentMiB();
        base::Future<void> closing = writer->closeSessionLog();
        pumpUntilReady(closing);
        const double perSecond = static_cast<double>(kBusyRecords) / seconds;
        state.counters["records_per_second"] = perSecond;
        state.counters["bytes_per_record"] = static_cast<double>(bytesInFolder(dir.path())) / static_cast<double>(kBusyRecords);
        state.counters["rss_start_mib"] = residentStart;
        state.counters["rss_end_mib"] = residentEnd;
        if (g_floorRecordsPerSecond > 0)
            state.counters["share_of_floor"] = perSecond / g_floorRecordsPerSecond;
    }
}

BENCHMARK(BM_FloorWrite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BusyLog)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PacedLog)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    base::QtLoop loop;
    base::setCurrentLoop(&loop);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    base::setCurrentLoop(nullptr);
    return 0;
}
