#pragma once

// Fixed texts that tie hashes and signatures to this system. A verifier (and the
// examiner's edition, which makes continuation codes and masks access codes)
// must use the same values; changing one breaks everything written or issued
// before.
namespace core {

// First word of a run's genesis hash: "<word>|<sessionId>|<startedAt>".
inline constexpr char kChainGenesisWord[] = "varnoquin-chain-v1";

// Opens the text a checkpoint signature covers (24 characters).
inline constexpr char kCheckpointSigningPrefix[] = "varnoquin-checkpoint-v1|";

// Opens the text an attestation signature covers (20 characters).
inline constexpr char kAttestationSigningPrefix[] = "varnoquin-attest-v1|";

// Opens the text whose HMAC a key-agreement continuation code carries:
// "<prefix><sessionId>|<studentId>|<requestId>|<minutes>".
inline constexpr char kContinuationMacPrefix[] = "varnoquin-continue-v1|";

// Opens the text whose SHA-256 masks a session's access code: "<prefix><sessionId>".
inline constexpr char kAccessCodeMaskPrefix[] = "varnoquin-access-v1|";

static_assert(sizeof kCheckpointSigningPrefix - 1 == 24);
static_assert(sizeof kAttestationSigningPrefix - 1 == 20);

}  // namespace core
