// How long reading a session takes: a typical exam link, a session file at its
// 1 MiB limit, and the same limit filled with small unknown members (the worst
// case for the member bookkeeping of the JSON object).

#include "session/exam_link.h"
#include "session/session_descriptor.h"

#include <QByteArray>
#include <QString>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <string>

namespace {

const std::string kHead = R"({"format":"varnoquin-session","sessionId":"exam-1","title":"Final Exam",)"
                          R"("createdAt":"2026-05-01T08:00:00.000Z",)"
                          R"("examinerPublicKey":"AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=")";

QString linkOf(const std::string& json)
{
    uLongf size = compressBound(static_cast<uLong>(json.size()));
    QByteArray compressed(static_cast<qsizetype>(size), '\0');
    compress2(reinterpret_cast<Bytef*>(compressed.data()), &size, reinterpret_cast<const Bytef*>(json.data()),
              static_cast<uLong>(json.size()), 9);
    compressed.resize(static_cast<qsizetype>(size));
    return QStringLiteral("varnoquin://join/") + QString::fromLatin1(compressed.toBase64(QByteArray::Base64UrlEncoding));
}

void typicalLink(benchmark::State& state)
{
    const QString link = linkOf(kHead + R"(,"durationMinutes":90,"allowedPrograms":["calc.exe","notepad.exe"],)"
                                        R"("relayUrl":"https://relay.example/s","subjectKeywords":["algebra"]})");
    for (auto _ : state)
        benchmark::DoNotOptimize(session::readExamLink(link));
}
BENCHMARK(typicalLink);

void largestFile(benchmark::State& state)
{
    std::string json = kHead + R"(,"notes":")";
    json.append(1'048'576 - json.size() - 2, 'x');
    json += "\"}";
    const QByteArray bytes = QByteArray::fromStdString(json);
    for (auto _ : state)
        benchmark::DoNotOptimize(session::parseSessionUtf8(bytes));
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(largestFile)->Unit(benchmark::kMillisecond);

void manyMembers(benchmark::State& state)
{
    std::string json = kHead;
    for (int i = 0; json.size() < static_cast<std::size_t>(state.range(0)); ++i)
        json += ",\"" + std::to_string(i) + "\":0";
    json += "}";
    const QByteArray bytes = QByteArray::fromStdString(json);
    for (auto _ : state)
        benchmark::DoNotOptimize(session::parseSessionUtf8(bytes));
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(manyMembers)->Arg(64 << 10)->Arg(256 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
