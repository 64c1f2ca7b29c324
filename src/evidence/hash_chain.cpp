#include "evidence/hash_chain.h"

#include "base/sha256.h"
#include "core/domain_labels.h"

#include <algorithm>
#include <vector>

namespace evidence {

QString metaHash(const base::Json& map)
{
    return base::sha256Hex(base::canonicalJson(map));
}

base::Json appendChainLink(ChainState& chain, base::Json record)
{
    if (record.is_object())
        record.erase("hash");
    record["seq"] = chain.seq;
    record["prev"] = chain.prev.toStdString();
    const QString hash = base::sha256Hex(base::canonicalJson(record));
    record["hash"] = hash.toStdString();
    chain.prev = hash;
    ++chain.seq;
    return record;
}

namespace {

bool holdsObject(const base::Json& value)
{
    if (value.is_object())
        return true;
    if (value.is_array())
        return std::any_of(value.begin(), value.end(), [](const base::Json& item) { return holdsObject(item); });
    return false;
}

}  // namespace

std::string appendChainLine(ChainState& chain, base::Json record)
{
    if (!record.is_object())
        return base::compactJson(appendChainLink(chain, std::move(record)));
    record.erase("hash");
    record["seq"] = chain.seq;
    record["prev"] = chain.prev.toStdString();
    // Every member's "key":value once; a value that holds objects has a canonical form of its
    // own, any other reads the same in both.
    struct Member {
        const std::string* key;
        std::size_t start;
        std::size_t end;
        std::string canonical;
    };
    std::vector<Member> members;
    members.reserve(record.size());
    std::string line;
    line.reserve(512);
    line += '{';
    for (auto it = record.begin(); it != record.end(); ++it) {
        if (!members.empty())
            line += ',';
        const std::size_t start = line.size();
        base::appendJsonString(line, it.key());
        line += ':';
        std::string canonical;
        if (holdsObject(it.value())) {
            canonical.assign(line, start, line.size() - start);
            base::appendCanonicalJson(canonical, it.value(), 1);
        }
        base::appendCompactJson(line, it.value(), 1);
        members.push_back({&it.key(), start, line.size(), std::move(canonical)});
    }
    std::vector<const Member*> sorted;
    sorted.reserve(members.size());
    for (const Member& member : members)
        sorted.push_back(&member);
    // Keys are distinct; ASCII keys, the usual ones, sort as bytes in the canonical order too.
    const bool ascii = std::all_of(members.begin(), members.end(), [](const Member& member) {
        return std::all_of(member.key->begin(), member.key->end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    });
    if (ascii)
        std::sort(sorted.begin(), sorted.end(), [](const Member* a, const Member* b) { return *a->key < *b->key; });
    else
        std::sort(sorted.begin(), sorted.end(),
                  [](const Member* a, const Member* b) { return base::canonicalKeyLess(*a->key, *b->key); });
    std::string canonical;
    canonical.reserve(line.size());
    canonical += '{';
    for (const Member* member : sorted) {
        if (canonical.size() > 1)
            canonical += ',';
        if (member->canonical.empty())
            canonical.append(line, member->start, member->end - member->start);
        else
            canonical += member->canonical;
    }
    canonical += '}';
    const QString hash = base::sha256Hex(canonical);
    line += ",\"hash\":\"";
    line += hash.toStdString();
    line += "\"}";
    chain.prev = hash;
    ++chain.seq;
    return line;
}

ChainState restoreChain(const QString& genesis, const std::vector<base::Json>& records)
{
    ChainState chain{genesis, static_cast<std::int64_t>(records.size())};
    if (!records.empty())
        chain.prev = base::jsonText(records.back().value("hash", base::Json()));
    return chain;
}

base::Json checkpointToMap(const CheckpointRecord& checkpoint)
{
    base::Json map = base::Json::object();
    map["seq"] = checkpoint.seq;
    map["hash"] = checkpoint.hash.toStdString();
    map["keyId"] = checkpoint.keyId.toStdString();
    map["sig"] = checkpoint.sig.toStdString();
    return map;
}

void to_json(base::Json& json, const CheckpointRecord& checkpoint) { json = checkpointToMap(checkpoint); }

QString checkpointText(const QString& sessionId, const QString& runName, std::int64_t seq, const QString& hash)
{
    return QLatin1String(core::kCheckpointSigningPrefix) + sessionId + QLatin1Char('|') + runName
           + QLatin1Char('|') + QString::number(seq) + QLatin1Char('|') + hash;
}

}  // namespace evidence
