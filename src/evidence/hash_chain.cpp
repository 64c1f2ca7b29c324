#include "evidence/hash_chain.h"

#include "base/sha256.h"
#include "core/domain_labels.h"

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
