#include "evidence/log_check.h"

#include "base/sha256.h"
#include "evidence/build_signer.h"
#include "evidence/evidence_run.h"
#include "evidence/hash_chain.h"
#include "evidence/package_sealing.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <cstdint>

namespace evidence {
namespace {

class Problems {
public:
    void add(const char* problem, std::optional<std::int64_t> seq = std::nullopt, const QString& path = QString(),
             std::optional<std::int64_t> line = std::nullopt)
    {
        ++m_count;
        if (m_list.size() >= kMaxListedLogProblems)
            return;
        base::Json entry = base::Json::object();
        entry["problem"] = problem;
        if (seq)
            entry["seq"] = *seq;
        if (!path.isEmpty())
            entry["path"] = base::toJson(path);
        if (line)
            entry["line"] = *line;
        m_list.push_back(std::move(entry));
    }

    base::Json take()
    {
        if (m_count > m_list.size())
            m_list.push_back(base::Json{{"problem", "more"}, {"count", m_count - m_list.size()}});
        return std::move(m_list);
    }

private:
    base::Json m_list = base::Json::array();
    std::size_t m_count = 0;
};

QString textOf(const base::Json& map, const char* key)
{
    const auto found = map.find(key);
    return found != map.end() && found->is_string() ? QString::fromStdString(found->get<std::string>()) : QString();
}

std::optional<std::int64_t> integerOf(const base::Json& map, const char* key)
{
    const auto found = map.find(key);
    if (found == map.end() || !found->is_number_integer())
        return std::nullopt;
    return found->get<std::int64_t>();
}

void checkChain(const LogCheckContext& context, const std::vector<base::Json>& records, Problems& problems)
{
    QString prev = context.genesis;
    for (std::size_t index = 0; index < records.size(); ++index) {
        const base::Json& record = records[index];
        const auto seq = static_cast<std::int64_t>(index);
        if (integerOf(record, "seq") != seq)
            problems.add("seq_out_of_place", seq);
        if (textOf(record, "prev") != prev)
            problems.add("chain_broken", seq);
        base::Json content = record;
        content.erase("hash");
        const QString hash = textOf(record, "hash");
        if (base::sha256Hex(base::canonicalJson(content)) != hash)
            problems.add("hash_mismatch", seq);
        if (index == 0 && context.metaHash && textOf(record, "meta") != *context.metaHash)
            problems.add("meta_mismatch", seq);
        prev = hash;
    }
}

void checkFiles(const LogCheckContext& context, const std::vector<base::Json>& records, Problems& problems)
{
    // One evidence file may be named by several records: hash it once.
    QHash<QString, std::optional<std::pair<QString, std::int64_t>>> digests;
    const auto digestOf = [&](const QString& path) -> std::optional<std::pair<QString, std::int64_t>> {
        const auto cached = digests.constFind(path);
        if (cached != digests.constEnd())
            return *cached;
        std::optional<std::pair<QString, std::int64_t>> digest;
        QString checked;
        try {
            checked = checkEntryPath(path);
        } catch (const std::exception&) {
            checked.clear();
        }
        const QString file = QDir(context.runFolder).filePath(checked);
        const QFileInfo info(file);
        if (checked.startsWith(QLatin1String("files/")) && info.isFile() && !info.isSymLink()) {
            try {
                digest = std::make_pair(fileSha256Sync(file), static_cast<std::int64_t>(info.size()));
            } catch (const std::exception&) {
                digest.reset();
            }
        }
        digests.insert(path, digest);
        return digest;
    };

    for (std::size_t index = 0; index < records.size(); ++index) {
        const auto files = records[index].find("files");
        if (files == records[index].end() || !files->is_array())
            continue;
        for (const base::Json& entry : *files) {
            if (!entry.is_object())
                continue;
            const QString path = textOf(entry, "path");
            const auto seq = static_cast<std::int64_t>(index);
            const std::optional<std::pair<QString, std::int64_t>> digest = digestOf(path);
            if (!digest)
                problems.add("file_missing", seq, path);
            else if (digest->first != textOf(entry, "sha256") || integerOf(entry, "bytes") != digest->second)
                problems.add("file_changed", seq, path);
        }
    }
}

void checkCheckpoints(const LogCheckContext& context, const std::vector<base::Json>& records,
                      const QByteArray& checkpoints, Problems& problems)
{
    const QList<QByteArray> lines = checkpoints.split('\n');
    QSet<std::int64_t> covered;
    bool any = false;
    for (qsizetype index = 0; index < lines.size(); ++index) {
        const QByteArray line = lines[index].trimmed();
        if (line.isEmpty())
            continue;
        const bool isLast = index == lines.size() - 1;  // no line feed after it
        base::Json checkpoint;
        try {
            checkpoint = base::parseJson(line);
        } catch (const std::exception&) {
            // A checkpoint torn by the crash vouches for nothing, and claims nothing either.
            if (!isLast)
                problems.add("checkpoint_unreadable", std::nullopt, QString(), index + 1);
            continue;
        }
        const std::optional<std::int64_t> seq = checkpoint.is_object() ? integerOf(checkpoint, "seq") : std::nullopt;
        if (!seq || *seq < 0 || textOf(checkpoint, "hash").isEmpty()) {
            problems.add("checkpoint_unreadable", std::nullopt, QString(), index + 1);
            continue;
        }
        any = true;
        covered.insert(*seq);
        if (*seq >= static_cast<std::int64_t>(records.size())) {
            problems.add("log_ends_before_checkpoint", *seq);
            continue;
        }
        const QString hash = textOf(checkpoint, "hash");
        if (textOf(records[static_cast<std::size_t>(*seq)], "hash") != hash) {
            problems.add("checkpoint_mismatch", *seq);
            continue;
        }
        if (!context.publicKey.isEmpty()
            && (textOf(checkpoint, "keyId") != context.keyId
                || !verifySignedText(context.publicKey,
                                     checkpointText(context.sessionId, context.runName, *seq, hash),
                                     textOf(checkpoint, "sig"))))
            problems.add("checkpoint_bad_signature", *seq);
    }

    // A log written with the build's key has a checkpoint for its first record
    // and every heartbeat; the last record may have died before its own.
    if (records.empty() || (context.publicKey.isEmpty() && !any))
        return;
    for (std::size_t index = 0; index + 1 < records.size(); ++index) {
        const auto seq = static_cast<std::int64_t>(index);
        const bool due = index == 0 || textOf(records[index], "kind") == QLatin1String("heartbeat");
        if (due && !covered.contains(seq))
            problems.add("checkpoint_missing", seq);
    }
}

}  // namespace

base::Json checkSessionLog(const LogCheckContext& context, const std::vector<base::Json>& records,
                           const QByteArray& checkpoints)
{
    Problems problems;
    checkChain(context, records, problems);
    checkFiles(context, records, problems);
    checkCheckpoints(context, records, checkpoints, problems);
    return problems.take();
}

}  // namespace evidence
