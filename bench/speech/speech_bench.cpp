// The speech worker as a session runs it: the real worker process with its voice
// detector and recogniser (the models beside the program), fed 100 ms chunks in
// real time, speech and typing detection on, the thread count of this machine.
//
//   BM_WorkerInSilence:         30 s of a quiet room after the worker heard one
//                               sentence; the worker's CPU time per wall second
//                               (goal: under 3 % of one core) and its largest
//                               resident memory.
//   BM_WorkerInContinuousSpeech: 30 s of talk without pauses; the same figures
//                               (goal: under 25 % of one core).
//   BM_TranscriptionRealTime:   one 5 to 6 s spoken sentence transcribed in this
//                               process; the real-time factor, the recognition
//                               time over the audio's length (goal: under 0.2).
#include "base/loop.h"
#include "core/machine_tier.h"
#include "monitor/speech_engine.h"
#include "monitor/speech_engine_runtime.h"
#include "monitor/speech_pipeline.h"
#include "monitor/speech_samples.h"
#include "monitor/speech_worker_process.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kFeedSeconds = 30;
constexpr std::int64_t kChunkSamples = 1600;

const char* const kTalk[] = {
    "The reaction of an acid with a base gives a salt and water.",
    "Please read the second question again, I did not understand the last part of it.",
    "In the titration we add the solution drop by drop until the colour changes.",
    "We should write the equation first and then balance the number of atoms on each side.",
};

void pumpFor(std::chrono::milliseconds duration)
{
    QEventLoop events;
    QTimer::singleShot(duration, &events, &QEventLoop::quit);
    events.exec();
}

template <typename T>
bool pumpUntil(const base::Future<T>& future, std::chrono::seconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (!future.isReady() && Clock::now() < deadline)
        pumpFor(std::chrono::milliseconds(10));
    return future.isReady();
}

// User and system CPU seconds of a process so far.
double cpuSecondsOf(std::int64_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14 || index == 15)
            ticks += std::stod(field);
        if (index == 15)
            break;
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double residentMiBOf(std::int64_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// `seconds` of sound: talk made of the sentences, or a quiet room's faint noise.
std::vector<float> soundOf(bool talk, int seconds)
{
    std::vector<float> sound;
    if (talk) {
        while (sound.size() < static_cast<std::size_t>(seconds) * 16000) {
            for (const char* sentence : kTalk) {
                const std::vector<float> spoken = speechsamples::spokenSamples(QString::fromLatin1(sentence));
                sound.insert(sound.end(), spoken.begin(), spoken.end());
            }
            if (sound.empty())
                break;
        }
    } else {
        std::mt19937 random(7);
        std::normal_distribution<float> noise(0.0f, 0.002f);
        sound.resize(static_cast<std::size_t>(seconds) * 16000);
        for (float& sample : sound)
            sample = noise(random);
    }
    sound.resize(static_cast<std::size_t>(seconds) * 16000);
    return sound;
}

void runWorker(benchmark::State& state, bool talk)
{
    if (!speechsamples::speechFilesPresent()) {
        state.SkipWithError("speech libraries or models missing: run scripts/install-speech");
        return;
    }
    const std::vector<float> sound = soundOf(talk, kFeedSeconds);
    const QByteArray pcm = monitor::floatToPcm16(sound);
    const std::optional<monitor::SpeechModelFiles> files = monitor::locateSpeechModels(QStringLiteral(VQ_DIST_DIR));
    monitor::SpeechWorkerOptions options;
    options.program = speechsamples::speechLibraries() + QStringLiteral("/vqspeech");
    int segments = 0;
    for (auto _ : state) {
        auto spawned = monitor::spawnSpeechWorker(*files, true, core::speechThreadCount(), true, options);
        if (!pumpUntil(spawned, std::chrono::seconds(120)) || spawned.hasError()) {
            state.SkipWithError("the speech worker did not start");
            return;
        }
        std::shared_ptr<monitor::SpeechWorker> worker = spawned.result();
        worker->messages().listen([&segments](const monitor::WorkerMessage& message) {
            segments += std::holds_alternative<monitor::SpeechSegment>(message) ? 1 : 0;
        });
        const std::int64_t pid = *worker->processId();
        // The recogniser loads on the first speech. It is heard first, at once, so
        // that the figures are those of a session that already heard someone.
        bool loaded = false;
        worker->loaded().listen([&loaded](const monitor::ModelLoaded&) { loaded = true; });
        std::vector<float> warmUp = speechsamples::spokenSamples(QString::fromLatin1(kTalk[0]));
        warmUp.insert(warmUp.end(), 32000, 0.0f);
        const QByteArray warmUpPcm = monitor::floatToPcm16(warmUp);
        for (qsizetype at = 0; at < warmUpPcm.size(); at += kChunkSamples * 2)
            worker->postAudio(warmUpPcm.mid(at, kChunkSamples * 2), 0);
        const auto warmUpLimit = Clock::now() + std::chrono::seconds(60);
        while ((!loaded || segments == 0) && Clock::now() < warmUpLimit)
            pumpFor(std::chrono::milliseconds(10));
        segments = 0;
        const double cpuAtStart = cpuSecondsOf(pid);
        double peakMiB = residentMiBOf(pid);
        const auto started = Clock::now();
        const std::int64_t startMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count();
        for (std::int64_t at = 0; at * 2 < pcm.size(); at += kChunkSamples) {
            const auto due = started + std::chrono::milliseconds((at + kChunkSamples) / 16);
            while (Clock::now() < due)
                pumpFor(std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now())
                        + std::chrono::milliseconds(1));
            worker->postAudio(pcm.mid(at * 2, kChunkSamples * 2), startMs + (at + kChunkSamples) / 16);
            peakMiB = std::max(peakMiB, residentMiBOf(pid));
        }
        pumpFor(std::chrono::milliseconds(200));
        const double wallSeconds = std::chrono::duration<double>(Clock::now() - started).count();
        const double cpuSeconds = cpuSecondsOf(pid) - cpuAtStart;
        state.counters["worker_cpu_percent"] = 100.0 * cpuSeconds / wallSeconds;
        state.counters["worker_rss_mib"] = peakMiB;
        auto stopped = monitor::stopSpeechWorker(worker);
        pumpUntil(stopped, std::chrono::seconds(60));
    }
    state.counters["segments"] = segments;
}

void BM_WorkerInSilence(benchmark::State& state) { runWorker(state, false); }
void BM_WorkerInContinuousSpeech(benchmark::State& state) { runWorker(state, true); }

void BM_TranscriptionRealTime(benchmark::State& state)
{
    if (!speechsamples::speechFilesPresent()) {
        state.SkipWithError("speech libraries or models missing: run scripts/install-speech");
        return;
    }
    const std::vector<float> spoken = speechsamples::spokenSamples(QString::fromLatin1(kTalk[1]));
    auto runtime = monitor::loadSpeechRuntime(speechsamples::speechLibraries());
    const int threads = core::speechThreadCount();
    const std::unique_ptr<monitor::Recognizer> recognizer =
        runtime->createRecognizer(speechsamples::recognizerFolder(), threads);
    double seconds = 0;
    std::int64_t runs = 0;
    for (auto _ : state) {
        const auto started = Clock::now();
        benchmark::DoNotOptimize(recognizer->recognize(spoken, 16000));
        seconds += std::chrono::duration<double>(Clock::now() - started).count();
        ++runs;
    }
    const double audioSeconds = static_cast<double>(spoken.size()) / 16000.0;
    state.counters["audio_seconds"] = audioSeconds;
    state.counters["real_time_factor"] = seconds / static_cast<double>(runs) / audioSeconds;
    state.counters["threads"] = threads;
}

BENCHMARK(BM_WorkerInSilence)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_WorkerInContinuousSpeech)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_TranscriptionRealTime)->Unit(benchmark::kMillisecond)->UseRealTime();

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
