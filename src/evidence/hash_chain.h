#pragma once

#include "session/identifiers.h"

#include "base/json.h"

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace evidence {

// The chain of one log: `prev` is the hash of the last record written (the
// genesis value before the first), `seq` the number of the next record, which
// is also the count of records written.
struct ChainState {
    QString prev;
    std::int64_t seq = 0;
};

// One signed checkpoint of checkpoints.jsonl: the record it covers and the signature.
struct CheckpointRecord {
    std::int64_t seq = 0;
    QString hash;
    QString keyId;
    QString sig;   // standard base64 of the 64-byte Ed25519 signature
};

// SHA-256 hex of "<genesis word>|<sessionId>|<startedAt>": the prev of a log's first record.
inline QString genesisHash(const QString& sessionId, const QString& startedAt)
{
    return session::chainGenesisHash(sessionId, startedAt);
}

// SHA-256 hex of the canonical JSON of a map (the digest of meta.json's content).
QString metaHash(const base::Json& map);

// Returns a copy of `record` with seq, prev and hash set, and advances the chain.
// The hash covers the canonical JSON of every member but `hash`; a `hash` the
// record already holds is dropped first, so that a verifier that removes it
// recomputes the same value. Throws base::FormatError for a value JSON cannot
// hold (a non-finite real); the chain is then unchanged.
base::Json appendChainLink(ChainState& chain, base::Json record);

// The line of the log for `record`: compactJson(appendChainLink(chain, record)),
// with each member written once for both the line and the digest. Advances the
// chain the same way, and leaves it unchanged when it throws.
std::string appendChainLine(ChainState& chain, base::Json record);

// The chain after the readable records of a log, in their order: prev is the
// last one's `hash` (the genesis value when there is none), seq their number.
ChainState restoreChain(const QString& genesis, const std::vector<base::Json>& records);

// {seq, hash, keyId, sig}.
base::Json checkpointToMap(const CheckpointRecord& checkpoint);
void to_json(base::Json& json, const CheckpointRecord& checkpoint);

// The text a checkpoint signature covers: "<prefix><sessionId>|<runName>|<seq>|<hash>".
QString checkpointText(const QString& sessionId, const QString& runName, std::int64_t seq, const QString& hash);

}  // namespace evidence
