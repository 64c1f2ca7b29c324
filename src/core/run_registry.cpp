#include "core/run_registry.h"

#include "base/diagnostics.h"
#include "base/errors.h"
#include "base/time_text.h"
#include "base/utf8.h"
#include "core/atomic_file.h"
#include "core/data_folders.h"
#include "core/local_secret.h"
#include "platform/data_protection.h"
#include "platform/user_store.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <exception>
#include <map>
#include <vector>

namespace core {
namespace {

base::WallTime wallNow()
{
    return base::hasCurrentLoop() ? base::currentLoop().wallNow() : std::chrono::system_clock::now();
}

QString startedAtText(const base::Json& record)
{
    return record.is_object() && record.contains("startedAt") ? base::jsonText(record["startedAt"]) : QString();
}

// A record stays in the protected copy when it started after `cutoff` or its
// start can't be read: without a time, age can't be judged.
bool keptInCopy(const base::Json& record, base::WallTime cutoff)
{
    if (!record.contains("startedAt") || !record["startedAt"].is_string())
        return true;
    const auto started = tryParseDateTime(base::jsonText(record["startedAt"]));
    return !started || *started > cutoff;
}

struct CopyRecord {
    std::string session;
    std::size_t index;
    QString startedAt;
};

// The copy without the records in `dropped` (one flag per record of `order`),
// sessions left empty omitted.
base::Json copyWithout(const base::Json& copy, const std::vector<CopyRecord>& order, std::size_t droppedCount)
{
    std::map<std::string, std::vector<bool>> dropped;
    for (std::size_t i = 0; i < droppedCount; ++i) {
        std::vector<bool>& flags = dropped[order[i].session];
        flags.resize(copy[order[i].session].size(), false);
        flags[order[i].index] = true;
    }
    base::Json result = base::Json::object();
    for (auto it = copy.begin(); it != copy.end(); ++it) {
        const auto flags = dropped.find(it.key());
        base::Json kept = base::Json::array();
        for (std::size_t i = 0; i < it.value().size(); ++i) {
            if (flags == dropped.end() || !flags->second[i])
                kept.push_back(it.value()[i]);
        }
        if (!kept.empty())
            result[it.key()] = std::move(kept);
    }
    return result;
}

QByteArray protectedCopy(const RunRegistry& registry, const base::Json& copy)
{
    return protectLocalSecret(registry.protection(), base::compactJsonBytes(copy));
}

void writeRegistryCopy(const RunRegistry& registry, const base::Json& runs)
{
    const base::WallTime cutoff = wallNow() - kRegistryCopyAge;
    base::Json copy = base::Json::object();
    std::vector<CopyRecord> order;
    for (auto it = runs.begin(); it != runs.end(); ++it) {
        base::Json kept = base::Json::array();
        for (const base::Json& record : it.value()) {
            if (keptInCopy(record, cutoff)) {
                order.push_back({it.key(), kept.size(), startedAtText(record)});
                kept.push_back(record);
            }
        }
        if (!kept.empty())
            copy[it.key()] = std::move(kept);
    }

    QByteArray blob = protectedCopy(registry, copy);
    if (blob.size() > kMaxRegistryRunsBytes) {
        // A copy above the limit would be ignored by every later read: drop the
        // oldest records until it fits. Fewer records never give a larger blob,
        // so the smallest number to drop is found by bisection.
        std::stable_sort(order.begin(), order.end(),
                         [](const CopyRecord& a, const CopyRecord& b) { return a.startedAt < b.startedAt; });
        std::size_t low = 1;
        std::size_t high = order.size();
        QByteArray fitting = protectedCopy(registry, base::Json::object());
        while (low <= high) {
            const std::size_t middle = low + (high - low) / 2;
            QByteArray candidate = protectedCopy(registry, copyWithout(copy, order, middle));
            if (candidate.size() <= kMaxRegistryRunsBytes) {
                fitting = std::move(candidate);
                high = middle - 1;
            } else {
                low = middle + 1;
            }
        }
        base::logDiagnostic(QStringLiteral("run registry: the protected copy left out its %1 oldest of %2 records "
                                           "to stay within %3 bytes")
                                .arg(std::min(low, order.size()))
                                .arg(order.size())
                                .arg(kMaxRegistryRunsBytes));
        blob = std::move(fitting);
    }
    writeRegistryRuns(registry, blob);
}

}  // namespace

std::optional<base::WallTime> tryParseDateTime(const QString& text)
{
    return base::parseUtcTimeText(text);
}

RunRegistry::RunRegistry(QString folder, std::shared_ptr<platform::UserStore> store,
                         std::shared_ptr<platform::DataProtection> protection)
    : m_folder(std::move(folder))
    , m_store(std::move(store))
    , m_protection(std::move(protection))
{
}

QString RunRegistry::runsFile() const
{
    return QDir(m_folder).filePath(QStringLiteral("runs.json"));
}

RunRegistry openRunRegistry(const QString& candidateFolder)
{
    return RunRegistry(candidateFolder, platform::openUserStore(), currentUserProtection());
}

std::optional<QByteArray> readRegistryRuns(const RunRegistry& registry)
{
    try {
        const auto value = registry.store().readValue(QString::fromLatin1(kRunsKeyPath), QString::fromLatin1(kRunsValueName));
        if (!value)
            return std::nullopt;
        const auto* bytes = std::get_if<QByteArray>(&*value);
        if (bytes == nullptr || bytes->isEmpty() || bytes->size() > kMaxRegistryRunsBytes)
            return std::nullopt;
        return *bytes;
    } catch (const std::exception&) {
        // The copy is best effort: an unreadable store means no copy.
        return std::nullopt;
    }
}

bool writeRegistryRuns(const RunRegistry& registry, const QByteArray& bytes)
{
    try {
        registry.store().writeValue(QString::fromLatin1(kRunsKeyPath), QString::fromLatin1(kRunsValueName), bytes);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<base::Json> parseRunsMap(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    base::Json runs;
    try {
        runs = base::parseJson(text->toUtf8());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!runs.is_object())
        return std::nullopt;
    for (const auto& [sessionId, records] : runs.items()) {
        if (!records.is_array())
            return std::nullopt;
        for (const base::Json& record : records) {
            if (!record.is_object())
                return std::nullopt;
        }
    }
    return runs;
}

base::Json loadRunRegistry(RunRegistry& registry)
{
    base::Json runs = base::Json::object();
    const QString file = registry.runsFile();
    if (QFileInfo::exists(file)) {
        std::optional<base::Json> parsed;
        try {
            parsed = parseRunsMap(base::decodeUtf8Strict(readWholeFile(file)));
        } catch (const std::exception&) {
            // Unreadable: set aside below like unparsable content.
        }
        if (parsed) {
            runs = std::move(*parsed);
        } else {
            quarantineFile(file);
        }
    }

    std::optional<base::Json> copy;
    if (const auto blob = readRegistryRuns(registry)) {
        try {
            copy = parseRunsMap(base::decodeUtf8Strict(unprotectLocalSecret(registry.protection(), *blob)));
        } catch (const std::exception&) {
            // A copy that doesn't open or read is no copy.
        }
    }

    int restored = 0;
    if (copy) {
        for (const auto& [sessionId, records] : copy->items()) {
            base::Json& list = runs[sessionId];
            if (!list.is_array())
                list = base::Json::array();
            for (const base::Json& record : records) {
                const auto same = std::find_if(list.begin(), list.end(),
                                               [&](const base::Json& own) { return isSameRun(own, record); });
                if (same == list.end()) {
                    list.push_back(record);
                    ++restored;
                    continue;
                }
                for (const auto& [key, value] : record.items()) {
                    if (!same->contains(key))
                        (*same)[key] = value;
                }
            }
            if (restored > 0)
                std::stable_sort(list.begin(), list.end(), compareRunsByStart);
        }
    }
    registry.setRestoredCount(restored);
    return runs;
}

base::Json runsOf(RunRegistry& registry, const QString& sessionId)
{
    const base::Json runs = loadRunRegistry(registry);
    const std::string key = sessionId.toStdString();
    if (runs.contains(key) && runs[key].is_array())
        return runs[key];
    return base::Json::array();
}

void registerRun(RunRegistry& registry, const QString& sessionId, const QString& run, const QString& startedAt,
                 const QString& studentId)
{
    base::Json runs = loadRunRegistry(registry);
    base::Json& list = runs[sessionId.toStdString()];
    if (!list.is_array())
        list = base::Json::array();
    base::Json record = base::Json::object();
    record["run"] = base::toJson(run);
    record["startedAt"] = base::toJson(startedAt);
    record["studentId"] = base::toJson(studentId);
    list.push_back(std::move(record));
    saveRuns(registry, runs);
}

void recordRunEnd(RunRegistry& registry, const QString& sessionId, const QString& run, bool interrupted,
                  const std::optional<QString>& seal)
{
    base::Json runs = loadRunRegistry(registry);
    const std::string key = sessionId.toStdString();
    if (runs.contains(key)) {
        const base::Json wanted = base::toJson(run);
        for (base::Json& record : runs[key]) {
            if (!record.contains("run") || record["run"] != wanted)
                continue;
            record["endedAt"] = base::toJson(base::utcTimeText(wallNow()));
            record["interrupted"] = interrupted;
            if (seal)
                record["seal"] = base::toJson(*seal);
        }
    }
    saveRuns(registry, runs);
}

void saveRuns(RunRegistry& registry, const base::Json& runs)
{
    createFolderChain(registry.folder());
    writeBytesAtomic(registry.runsFile(), base::indentedJsonBytes(runs));
    try {
        writeRegistryCopy(registry, runs);
    } catch (const std::exception&) {
        // The protected copy is best effort; runs.json holds the records.
    }
}

bool compareRunsByStart(const base::Json& a, const base::Json& b)
{
    return startedAtText(a) < startedAtText(b);
}

bool isSameRun(const base::Json& a, const base::Json& b)
{
    // Records without a `run` match each other, so such a record is merged
    // rather than appended again at every load.
    const base::Json none;
    return (a.contains("run") ? a["run"] : none) == (b.contains("run") ? b["run"] : none);
}

bool endedNormally(const base::Json& record)
{
    return record.contains("endedAt") && record.contains("interrupted") && record["interrupted"].is_boolean()
        && !record["interrupted"].get<bool>();
}

}  // namespace core
