#!/usr/bin/env python3
"""The examiner's side of a session, for the end-to-end tests.

Written from the formats the candidate's program writes (the exam link, the
evidence envelope, the run folder, the relay's requests), sharing no code with
it. Subcommands:

  keygen DIR
      Makes an X25519 key pair: DIR/examiner.key (32 raw private bytes) and
      DIR/examiner.pub (standard Base64 of the public key). Prints the public key.
  link --public-key B64 --session-id ID [--title T] [--minutes N] [--relay URL
       --token T] [--exam-url URL] [--access-code CODE] [--speech] [--typing]
      Prints an exam link for the session.
  open PACKAGE --key FILE --out DIR
      Decrypts a sealed package (or live item) into DIR.
  verify PACKAGE --key FILE --session-id ID --signer SHARE MASK PERM KEYID [--out DIR]
         [--interrupted]
      Opens the package, checks the hash chain, the checkpoints, the manifest
      (interrupted only with --interrupted) and the attestation, and prints a
      JSON report: {"problems": [...], "events": [records...], "manifest":
      {...}, "runName": ...}.
  relay RECORD_DIR --key FILE --session-id ID [--package FILE]
      Reads what the test relay recorded: reassembles the package chunks
      (checked against their X-Sha256 and, when given, the local package),
      opens every live item, and prints a JSON report {"problems", "items",
      "progress", "packages"}.

Exit status 0 means the command ran (a report may still list problems); 2 means
it could not run.
"""

import argparse
import base64
import hashlib
import io
import json
import os
import struct
import sys
import time
import zipfile
import zlib

from cryptography.exceptions import InvalidSignature, InvalidTag
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ed25519, x25519
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

# Fixed texts of the formats: they tie hashes, keys and signatures to the system.
ENVELOPE_MAGIC = b"VRNQEV01"
ENVELOPE_KDF_LABEL = "varnoquin-envelope-v1"
ENVELOPE_KEY_CHECK_LABEL = "varnoquin-kcheck-v1"
CHAIN_GENESIS_WORD = "varnoquin-chain-v1"
CHECKPOINT_PREFIX = "varnoquin-checkpoint-v1|"
ATTESTATION_PREFIX = "varnoquin-attest-v1|"
LINK_PREFIX = "varnoquin://join/"
APP_VERSION = "0.4.14"
CHUNK_SIZE = 1048576
RELAY_CHUNK_SIZE = 4194304


class Problems:
    def __init__(self):
        self.items = []

    def add(self, text):
        self.items.append(text)

    def check(self, condition, text):
        if not condition:
            self.add(text)
        return condition


# Canonical JSON: keys sorted by UTF-16 code units, no white space, strings with
# only the escapes that JSON requires.
def _canonical_string(text):
    out = ['"']
    for ch in text:
        code = ord(ch)
        if ch == '"':
            out.append('\\"')
        elif ch == "\\":
            out.append("\\\\")
        elif ch == "\b":
            out.append("\\b")
        elif ch == "\t":
            out.append("\\t")
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\f":
            out.append("\\f")
        elif ch == "\r":
            out.append("\\r")
        elif code < 0x20 or 0xD800 <= code <= 0xDFFF:
            out.append("\\u%04x" % code)
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def canonical_json(value):
    if isinstance(value, dict):
        keys = sorted(value.keys(), key=lambda k: k.encode("utf-16-be"))
        return "{" + ",".join(_canonical_string(k) + ":" + canonical_json(value[k]) for k in keys) + "}"
    if isinstance(value, list):
        return "[" + ",".join(canonical_json(v) for v in value) + "]"
    if isinstance(value, str):
        return _canonical_string(value)
    if value is True:
        return "true"
    if value is False:
        return "false"
    if value is None:
        return "null"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        text = repr(value)
        return text
    raise ValueError("not a JSON value: %r" % (value,))


def sha256_hex(data):
    return hashlib.sha256(data).hexdigest()


def read_key(path):
    with open(path, "rb") as handle:
        raw = handle.read()
    if len(raw) != 32:
        raise SystemExit("examiner: %s does not hold 32 key bytes" % path)
    return x25519.X25519PrivateKey.from_private_bytes(raw)


# The envelope: magic, header length, header JSON, then AES-256-GCM chunks
# whose additional data binds the header, the chunk's index and the last flag.
def open_envelope(data, private_key, session_id, problems):
    if data[:8] != ENVELOPE_MAGIC:
        problems.add("envelope: magic is %r" % data[:8])
        return None
    (header_length,) = struct.unpack_from("<I", data, 8)
    header_bytes = data[12 : 12 + header_length]
    header = json.loads(header_bytes.decode("utf-8"))
    expected_keys = ["version", "sessionId", "keyCheck", "cipher", "kdf", "ephemeralPublicKey", "salt",
                     "chunkSize", "createdAt"]
    problems.check(list(header.keys()) == expected_keys, "envelope: header members %s" % list(header.keys()))
    problems.check(header.get("version") == 1, "envelope: version %r" % header.get("version"))
    problems.check(header.get("sessionId") == session_id, "envelope: sessionId %r" % header.get("sessionId"))
    problems.check(header.get("cipher") == "AES-256-GCM" and header.get("kdf") == "HKDF-SHA256",
                   "envelope: cipher or kdf")
    problems.check(header.get("chunkSize") == CHUNK_SIZE, "envelope: chunkSize %r" % header.get("chunkSize"))

    ephemeral = x25519.X25519PublicKey.from_public_bytes(base64.b64decode(header["ephemeralPublicKey"]))
    shared = private_key.exchange(ephemeral)
    info = (ENVELOPE_KDF_LABEL + "|" + header["sessionId"]).encode("utf-8")
    key = HKDF(algorithm=hashes.SHA256(), length=32, salt=base64.b64decode(header["salt"]), info=info).derive(shared)
    key_check = hashlib.sha256(ENVELOPE_KEY_CHECK_LABEL.encode("ascii") + key).hexdigest()[:32]
    if not problems.check(key_check == header.get("keyCheck"), "envelope: the key check does not match"):
        return None

    cipher = AESGCM(key)
    offset = 12 + header_length
    index = 0
    plain = bytearray()
    saw_last = False
    while offset < len(data):
        (length,) = struct.unpack_from("<I", data, offset)
        nonce = data[offset + 4 : offset + 16]
        sealed = data[offset + 16 : offset + 16 + length]
        offset += 16 + length
        last = offset >= len(data)
        aad = header_bytes + struct.pack("<Q", index) + (b"\x01" if last else b"\x00")
        try:
            chunk = cipher.decrypt(nonce, sealed, aad)
        except InvalidTag:
            problems.add("envelope: chunk %d does not authenticate (last=%s)" % (index, last))
            return None
        problems.check(last or len(chunk) == CHUNK_SIZE, "envelope: chunk %d is short but not last" % index)
        plain += chunk
        saw_last = last
        index += 1
    problems.check(saw_last and index >= 1, "envelope: no last chunk")
    return bytes(plain)


def _bad_segment(segment):
    if not 1 <= len(segment) <= 255 or segment.endswith(".") or segment.endswith(" "):
        return True
    if any(c in '<>:"|?*' or ord(c) < 0x20 for c in segment):
        return True
    upper = segment.upper()
    for word in ("CONIN$", "CONOUT$", "CON", "PRN", "AUX", "NUL"):
        if upper.startswith(word):
            rest = upper[len(word):]
            if rest == "" or rest.lstrip(" ").startswith("."):
                return True
    for word in ("COM", "LPT"):
        if upper.startswith(word) and len(upper) > 3 and upper[3] in "0123456789\u00b9\u00b2\u00b3":
            rest = upper[4:]
            if rest == "" or rest.lstrip(" ").startswith("."):
                return True
    return False


def extract_archive(archive_bytes, out_dir, problems):
    archive = zipfile.ZipFile(io.BytesIO(archive_bytes))
    problems.check(archive.testzip() is None, "archive: a member fails its CRC")
    for info in archive.infolist():
        name = info.filename.replace("\\", "/")
        if info.is_dir():
            name = name[:-1] if name.endswith("/") else name
        if any(_bad_segment(s) for s in name.split("/")):
            problems.add("archive: entry name %r breaks the path rules" % info.filename)
            continue
        target = os.path.join(out_dir, *name.split("/"))
        if info.is_dir():
            os.makedirs(target, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as handle:
            handle.write(archive.read(info))
    return sorted(i.filename for i in archive.infolist() if not i.is_dir())


def signer_public_key(share_hex, mask_hex, perm_text):
    share = bytes.fromhex(share_hex)
    mask = bytes.fromhex(mask_hex)
    perm = [int(p) for p in perm_text.replace(";", ",").split(",") if p.strip()]
    seed = bytearray(32)
    for j in range(32):
        seed[perm[j]] = share[j] ^ mask[j]
    return ed25519.Ed25519PrivateKey.from_private_bytes(bytes(seed)).public_key()


def verify_signature(public_key, signature_b64, text):
    try:
        public_key.verify(base64.b64decode(signature_b64, validate=True), text.encode("utf-8"))
        return True
    except (InvalidSignature, ValueError):
        return False


def verify_run_folder(folder, session_id, public_key, key_id, problems, interrupted=False):
    """Checks a run folder on its own terms; answers the records of its log."""
    with open(os.path.join(folder, "meta.json"), "rb") as handle:
        meta = json.loads(handle.read().decode("utf-8"))
    problems.check(meta.get("format") == "varnoquin-evidence", "meta: format %r" % meta.get("format"))
    problems.check(meta.get("version") == 1, "meta: version %r" % meta.get("version"))
    meta_hash = sha256_hex(canonical_json(meta).encode("utf-8"))
    started_at = meta.get("startedAt", "")
    run_name = meta.get("run", "")
    genesis = sha256_hex(("%s|%s|%s" % (CHAIN_GENESIS_WORD, session_id, started_at)).encode("utf-8"))

    records = []
    with open(os.path.join(folder, "events.jsonl"), "rb") as handle:
        text = handle.read().decode("utf-8")
    problems.check(text.endswith("\n"), "events: the log does not end with a line feed")
    prev = genesis
    for number, line in enumerate(text.split("\n")[:-1]):
        record = json.loads(line)
        records.append(record)
        keys = list(record.keys())
        problems.check(keys[:3] == ["kind", "severity", "t"], "events: line %d begins with %s" % (number, keys[:3]))
        problems.check(keys[-3:] == ["seq", "prev", "hash"], "events: line %d ends with %s" % (number, keys[-3:]))
        problems.check(record.get("severity") in ("info", "context", "flag"),
                       "events: line %d severity %r" % (number, record.get("severity")))
        problems.check(json.dumps(record, ensure_ascii=False, separators=(",", ":")) == line,
                       "events: line %d is not compact JSON" % number)
        problems.check(record.get("seq") == number, "events: line %d has seq %r" % (number, record.get("seq")))
        problems.check(record.get("prev") == prev, "events: line %d does not chain to the one before" % number)
        linked = dict(record)
        claimed = linked.pop("hash", None)
        computed = sha256_hex(canonical_json(linked).encode("utf-8"))
        problems.check(claimed == computed, "events: line %d hash does not match its content" % number)
        prev = claimed
        if number == 0:
            problems.check(record.get("meta") == meta_hash, "events: the first record does not name meta.json")
        else:
            problems.check("meta" not in record, "events: line %d carries meta" % number)
        files = record.get("files", [])
        if not problems.check(isinstance(files, list) and (files or "files" not in record),
                              "events: line %d has a files member that is not a list of files" % number):
            files = []
        for entry in files:
            path = os.path.join(folder, *entry["path"].split("/"))
            if not problems.check(entry["path"].startswith("files/") and os.path.isfile(path),
                                  "events: line %d names a missing file %s" % (number, entry["path"])):
                continue
            with open(path, "rb") as handle:
                content = handle.read()
            problems.check(sha256_hex(content) == entry["sha256"] and len(content) == entry["bytes"],
                           "events: file %s does not match its entry" % entry["path"])

    # Checkpoints: the first record and every heartbeat are signed by the build.
    checkpointed = set()
    checkpoint_path = os.path.join(folder, "checkpoints.jsonl")
    if problems.check(os.path.isfile(checkpoint_path), "checkpoints: checkpoints.jsonl is missing"):
        with open(checkpoint_path, "rb") as handle:
            lines = handle.read().decode("utf-8").split("\n")
        problems.check(lines[-1] == "", "checkpoints: the file does not end with a line feed")
        for line in lines[:-1]:
            checkpoint = json.loads(line)
            problems.check(list(checkpoint.keys()) == ["seq", "hash", "keyId", "sig"],
                           "checkpoints: members %s" % list(checkpoint.keys()))
            seq = checkpoint.get("seq")
            if not problems.check(isinstance(seq, int) and 0 <= seq < len(records),
                                  "checkpoints: seq %r names no record" % seq):
                continue
            problems.check(checkpoint.get("hash") == records[seq]["hash"], "checkpoints: %d hash differs" % seq)
            problems.check(checkpoint.get("keyId") == key_id, "checkpoints: %d keyId %r" % (seq, checkpoint.get("keyId")))
            message = "%s%s|%s|%d|%s" % (CHECKPOINT_PREFIX, session_id, run_name, seq, checkpoint.get("hash"))
            problems.check(verify_signature(public_key, checkpoint.get("sig", ""), message),
                           "checkpoints: the signature of %d does not verify" % seq)
            checkpointed.add(seq)
    for record in records:
        if record["seq"] == 0 or record["kind"] == "heartbeat":
            problems.check(record["seq"] in checkpointed, "checkpoints: record %d (%s) has none"
                           % (record["seq"], record["kind"]))

    # The manifest, byte for byte, and the attestation over it.
    manifest = None
    manifest_path = os.path.join(folder, "manifest.json")
    if problems.check(os.path.isfile(manifest_path), "manifest: manifest.json is missing"):
        with open(manifest_path, "rb") as handle:
            manifest_bytes = handle.read()
        manifest = json.loads(manifest_bytes.decode("utf-8"))
        problems.check(manifest_bytes == json.dumps(manifest, indent=2, ensure_ascii=False).encode("utf-8"),
                       "manifest: not written with two-space indentation")
        members = ["endedAt", "chainHead", "eventCount", "interrupted", "metaSha256"]
        if interrupted:
            # A recovered run's manifest says what the recovery's check of the log found.
            members.append("logIntact")
            if manifest.get("logIntact") is False:
                members.append("logProblems")
                problems.check(isinstance(manifest.get("logProblems"), list) and manifest["logProblems"],
                               "manifest: logIntact false without logProblems")
        problems.check(list(manifest.keys()) == members, "manifest: members %s" % list(manifest.keys()))
        problems.check(manifest.get("chainHead") == prev, "manifest: chainHead is not the last record's hash")
        problems.check(manifest.get("eventCount") == len(records), "manifest: eventCount %r for %d records"
                       % (manifest.get("eventCount"), len(records)))
        problems.check(manifest.get("interrupted") is interrupted,
                       "manifest: interrupted %r" % manifest.get("interrupted"))
        problems.check(manifest.get("metaSha256") == meta_hash, "manifest: metaSha256 does not name meta.json")
        attestation_path = os.path.join(folder, "attestation.json")
        if problems.check(os.path.isfile(attestation_path), "attestation: attestation.json is missing"):
            with open(attestation_path, "rb") as handle:
                attestation = json.loads(handle.read().decode("utf-8"))
            problems.check(list(attestation.keys()) == ["v", "keyId", "version", "manifest", "signature"],
                           "attestation: members %s" % list(attestation.keys()))
            problems.check(attestation.get("v") == 1 and attestation.get("version") == APP_VERSION,
                           "attestation: v or version")
            problems.check(attestation.get("keyId") == key_id, "attestation: keyId %r" % attestation.get("keyId"))
            manifest_hash = sha256_hex(manifest_bytes)
            problems.check(attestation.get("manifest") == manifest_hash, "attestation: names another manifest")
            problems.check(verify_signature(public_key, attestation.get("signature", ""),
                                            ATTESTATION_PREFIX + session_id + "|" + manifest_hash),
                           "attestation: the signature does not verify")
    return records, manifest, meta


def command_keygen(args):
    os.makedirs(args.dir, exist_ok=True)
    private_key = x25519.X25519PrivateKey.generate()
    from cryptography.hazmat.primitives import serialization
    raw_private = private_key.private_bytes(serialization.Encoding.Raw, serialization.PrivateFormat.Raw,
                                            serialization.NoEncryption())
    raw_public = private_key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    with open(os.path.join(args.dir, "examiner.key"), "wb") as handle:
        handle.write(raw_private)
    public_text = base64.b64encode(raw_public).decode("ascii")
    with open(os.path.join(args.dir, "examiner.pub"), "w") as handle:
        handle.write(public_text)
    print(public_text)


def mask_access_code(code, session_id):
    mask = hashlib.sha256(("varnoquin-access-v1|" + session_id).encode("utf-8")).digest()
    raw = code.encode("utf-8")
    return base64.b64encode(bytes(b ^ mask[i % len(mask)] for i, b in enumerate(raw))).decode("ascii")


def command_link(args):
    descriptor = {
        "format": "varnoquin-session",
        "version": 1,
        "sessionId": args.session_id,
        "title": args.title,
        "mode": "exam",
        "createdAt": time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime()),
        "examinerName": "Examiner",
        "examinerPublicKey": args.public_key,
        "speechDetection": args.speech,
        "keyboardSoundDetection": args.typing,
    }
    if args.minutes is not None:
        descriptor["durationMinutes"] = args.minutes
    if args.relay:
        descriptor["relayUrl"] = args.relay
        descriptor["relayWriteToken"] = args.token
    if args.exam_url:
        descriptor["examUrl"] = args.exam_url
    if args.access_code:
        descriptor["accessCode"] = mask_access_code(args.access_code, args.session_id)
    packed = zlib.compress(json.dumps(descriptor).encode("utf-8"))
    print(LINK_PREFIX + base64.urlsafe_b64encode(packed).decode("ascii").rstrip("="))


def command_open(args):
    problems = Problems()
    with open(args.package, "rb") as handle:
        data = handle.read()
    archive = open_envelope(data, read_key(args.key), args.session_id, problems)
    if archive is not None:
        extract_archive(archive, args.out, problems)
    print(json.dumps({"problems": problems.items}))


def command_verify(args):
    problems = Problems()
    with open(args.package, "rb") as handle:
        data = handle.read()
    report = {"problems": problems.items}
    archive = open_envelope(data, read_key(args.key), args.session_id, problems)
    if archive is not None:
        out = args.out or args.package + ".opened"
        os.makedirs(out, exist_ok=True)
        report["entries"] = extract_archive(archive, out, problems)
        share, mask, perm, key_id = args.signer
        records, manifest, meta = verify_run_folder(out, args.session_id, signer_public_key(share, mask, perm),
                                                    key_id, problems, args.interrupted)
        report.update({"events": records, "manifest": manifest, "meta": meta, "runName": meta.get("run")})
    print(json.dumps(report, ensure_ascii=False))


def command_relay(args):
    problems = Problems()
    private_key = read_key(args.key)
    requests = []
    for name in sorted(os.listdir(args.record_dir)):
        if not name.endswith(".json"):
            continue
        with open(os.path.join(args.record_dir, name)) as handle:
            request = json.load(handle)
        body_path = os.path.join(args.record_dir, name[:-5] + ".body")
        with open(body_path, "rb") if os.path.exists(body_path) else io.BytesIO(b"") as handle:
            request["body"] = handle.read()
        requests.append(request)

    prefix = "/v1/sessions/%s/" % args.session_id
    items, progress, chunks = [], [], {}
    for request in requests:
        target = request.get("target", "")
        path = target.split("?", 1)[0]
        headers = {k.lower(): v for k, v in request.get("headers", {}).items()}
        if not problems.check(path.startswith(prefix), "relay: request to %s" % target):
            continue
        problems.check(headers.get("authorization") == "Bearer " + args.token if args.token else True,
                       "relay: %s without the write token" % target)
        rest = path[len(prefix):]
        if request.get("method") == "POST" and rest == "fingerprints":
            progress.append(json.loads(request["body"].decode("utf-8")))
        elif request.get("method") == "POST" and rest == "items":
            item_problems = Problems()
            archive = open_envelope(request["body"], private_key, args.session_id, item_problems)
            item = {"run": headers.get("x-run")}
            if archive is not None:
                zipped = zipfile.ZipFile(io.BytesIO(archive))
                content = json.loads(zipped.read("item.json").decode("utf-8"))
                item["item"] = content
                item["entries"] = sorted(zipped.namelist())
                for path_name in content.get("files", []):
                    item_problems.check(path_name in zipped.namelist(), "item: names %s but lacks it" % path_name)
            problems.items.extend("live item: " + p for p in item_problems.items)
            items.append(item)
        elif request.get("method") == "PUT" and rest.startswith("packages/"):
            parts = rest.split("/")
            run, index = parts[1], int(parts[2])
            entry = chunks.setdefault(run, {"count": int(headers.get("x-chunks", "0")),
                                            "sha256": headers.get("x-sha256"), "parts": {}})
            entry["parts"][index] = request["body"]
        else:
            problems.add("relay: unexpected %s %s" % (request.get("method"), target))

    packages = []
    for run, entry in chunks.items():
        whole = b"".join(entry["parts"][i] for i in sorted(entry["parts"]))
        complete = sorted(entry["parts"]) == list(range(entry["count"]))
        problems.check(complete, "relay: package %s has chunks %s of %d" % (run, sorted(entry["parts"]), entry["count"]))
        problems.check(all(len(entry["parts"][i]) == RELAY_CHUNK_SIZE for i in sorted(entry["parts"])[:-1]),
                       "relay: package %s has a short chunk before the last" % run)
        problems.check(sha256_hex(whole) == entry["sha256"], "relay: package %s does not match its X-Sha256" % run)
        if args.package:
            with open(args.package, "rb") as handle:
                problems.check(handle.read() == whole, "relay: package %s differs from the local file" % run)
        package_problems = Problems()
        archive = open_envelope(whole, private_key, args.session_id, package_problems)
        problems.items.extend("relay package: " + p for p in package_problems.items)
        packages.append({"run": run, "chunks": entry["count"], "bytes": len(whole), "opened": archive is not None,
                         "sha256": sha256_hex(whole)})
    print(json.dumps({"problems": problems.items, "items": items, "progress": progress, "packages": packages},
                     ensure_ascii=False))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    keygen = commands.add_parser("keygen")
    keygen.add_argument("dir")
    link = commands.add_parser("link")
    link.add_argument("--public-key", required=True)
    link.add_argument("--session-id", required=True)
    link.add_argument("--title", default="End-to-end exam")
    link.add_argument("--minutes", type=int)
    link.add_argument("--relay")
    link.add_argument("--token")
    link.add_argument("--exam-url")
    link.add_argument("--access-code")
    link.add_argument("--speech", action="store_true")
    link.add_argument("--typing", action="store_true")
    opener = commands.add_parser("open")
    opener.add_argument("package")
    opener.add_argument("--key", required=True)
    opener.add_argument("--session-id", required=True)
    opener.add_argument("--out", required=True)
    verify = commands.add_parser("verify")
    verify.add_argument("package")
    verify.add_argument("--key", required=True)
    verify.add_argument("--session-id", required=True)
    verify.add_argument("--signer", nargs=4, required=True, metavar=("SHARE", "MASK", "PERM", "KEYID"))
    verify.add_argument("--out")
    verify.add_argument("--interrupted", action="store_true", help="the run was recovered after an interruption")
    relay = commands.add_parser("relay")
    relay.add_argument("record_dir")
    relay.add_argument("--key", required=True)
    relay.add_argument("--session-id", required=True)
    relay.add_argument("--token")
    relay.add_argument("--package")
    args = parser.parse_args()
    try:
        {"keygen": command_keygen, "link": command_link, "open": command_open, "verify": command_verify,
         "relay": command_relay}[args.command](args)
    except (OSError, ValueError, KeyError, zipfile.BadZipFile) as failure:
        print("examiner: %s" % failure, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
