#pragma once

#include "base/json.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

namespace evidence {

// What a run's log is checked against.
struct LogCheckContext {
    QString runFolder;  // evidence files are found below it
    QString sessionId;
    QString runName;
    QString genesis;                  // the first record's prev
    std::optional<QString> metaHash;  // the digest of meta.json's content
    // The build's public key and key id; without a key, signatures are not
    // checked, and checkpoints are expected only when the log has some.
    QByteArray publicKey;
    QString keyId;
};

// At most this many faults are listed; the rest are counted in one last
// {problem: "more", count}.
inline constexpr std::size_t kMaxListedLogProblems = 100;

// The faults that keep a run's log from proving itself, in the order found,
// each a map {problem[, seq][, path][, line]}; empty when there is none:
// - "seq_out_of_place", "chain_broken", "hash_mismatch" (seq): a record whose
//   seq is not its place, whose prev does not name the record before it
//   (the genesis value for the first), or whose hash is not its content's;
// - "meta_mismatch" (seq 0): the first record names another meta.json;
// - "file_missing", "file_changed" (seq, path): an evidence file a record
//   names is gone, or its bytes are not the ones the record hashed;
// - "checkpoint_unreadable" (line): a checkpoint line that is not one, but
//   for a torn last line;
// - "log_ends_before_checkpoint" (seq): a checkpoint for a record the log
//   no longer has;
// - "checkpoint_mismatch" (seq): a checkpoint whose hash is not the record's;
// - "checkpoint_bad_signature" (seq): another key id, or a signature that
//   does not verify with the build's key;
// - "checkpoint_missing" (seq): the first record or a heartbeat without its
//   checkpoint (the log's last record may lack it: the crash came first).
// `records` are the log's records in file order; `checkpoints` the bytes of
// checkpoints.jsonl (empty when there is none). Reads the evidence files.
base::Json checkSessionLog(const LogCheckContext& context, const std::vector<base::Json>& records,
                           const QByteArray& checkpoints);

}  // namespace evidence
