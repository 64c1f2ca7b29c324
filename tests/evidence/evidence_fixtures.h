#pragma once

#include "base/errors.h"
#include "base/future.h"
#include "base/time_text.h"
#include "evidence/build_signer.h"
#include "evidence/line_sink.h"
#include "platform/append_only_file.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace evidence_test {

// RFC 8032, section 7.1, tests 1 and 2.
inline constexpr char kRfcTest1Seed[] = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
inline constexpr char kRfcTest1Public[] = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
inline constexpr char kRfcTest2Seed[] = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";
inline constexpr char kRfcTest2Public[] = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";

inline constexpr char kSessionId[] = "final-exam-2026";
inline constexpr char kStartedAt[] = "2026-05-04T09:03:07.250Z";
inline constexpr char kRunName[] = "20260504T090307250Z-00112233445566778899aabbccddeeff";
inline constexpr char kVectorKeyId[] = "0123456789abcdef";

inline std::array<std::uint8_t, 32> bytes32(const char* hex)
{
    const QByteArray raw = QByteArray::fromHex(hex);
    std::array<std::uint8_t, 32> out{};
    for (std::size_t i = 0; i < 32 && i < static_cast<std::size_t>(raw.size()); ++i)
        out[i] = static_cast<std::uint8_t>(raw[static_cast<qsizetype>(i)]);
    return out;
}

inline evidence::BuildSigner signerFromSeed(const char* seedHex, const char* keyId = kVectorKeyId)
{
    const std::array<std::uint8_t, 32> seed = bytes32(seedHex);
    return evidence::BuildSigner::fromSeed(seed, QString::fromLatin1(keyId));
}

inline base::WallTime wallTime(const char* text)
{
    return *base::parseUtcTimeText(QString::fromLatin1(text));
}

// A line sink held in memory that can hold writes until released and fail
// chosen writes.
class ScriptedLineSink final : public evidence::LineSink {
public:
    struct State {
        std::vector<std::string> lines;
        int syncs = 0;
        bool holdingSyncs = false;     // syncs wait in heldSyncs until completed by the test
        std::deque<base::Completer<void>> heldSyncs;
        bool closed = false;
        bool holding = false;
        std::deque<std::pair<std::string, base::Completer<void>>> held;
        std::vector<int> failWrites;   // 0-based indexes of appendLine calls that fail
        int writeCalls = 0;
    };

    explicit ScriptedLineSink(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {
    }

    base::Future<void> appendLine(std::string line) override
    {
        const int call = m_state->writeCalls++;
        for (int index : m_state->failWrites) {
            if (index == call)
                return base::Future<void>::failed(std::make_exception_ptr(
                    base::FileSystemError(QStringLiteral("write"), QStringLiteral("events.jsonl"),
                                          QStringLiteral("No space left on device"))));
        }
        if (m_state->holding) {
            base::Completer<void> completer;
            m_state->held.emplace_back(std::move(line), completer);
            return completer.future();
        }
        m_state->lines.push_back(std::move(line));
        return base::Future<void>::ready();
    }

    base::Future<void> sync() override
    {
        ++m_state->syncs;
        if (m_state->holdingSyncs) {
            base::Completer<void> completer;
            m_state->heldSyncs.push_back(completer);
            return completer.future();
        }
        return base::Future<void>::ready();
    }

    base::Future<void> close() override
    {
        m_state->closed = true;
        return base::Future<void>::ready();
    }

    // Lands every held write, in order.
    static void release(State& state)
    {
        state.holding = false;
        while (!state.held.empty()) {
            auto [line, completer] = std::move(state.held.front());
            state.held.pop_front();
            state.lines.push_back(std::move(line));
            completer.complete();
        }
    }

private:
    std::shared_ptr<State> m_state;
};

// An append-only file in memory that takes only part of a chosen write and can
// refuse to truncate.
class TearingFile final : public platform::AppendOnlyFile {
public:
    struct State {
        std::string content;
        std::optional<std::size_t> tearAfter;   // the next write takes this many bytes, then fails
        int truncateFailures = 0;               // truncations that fail before one succeeds
    };

    explicit TearingFile(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {
    }

    std::size_t writeSome(std::span<const char> bytes) override
    {
        if (m_failNext) {
            m_failNext = false;
            throw base::FileSystemError(QStringLiteral("write"), QStringLiteral("events.jsonl"),
                                        QStringLiteral("File too large"));
        }
        std::size_t take = bytes.size();
        if (m_state->tearAfter) {
            take = std::min(take, *m_state->tearAfter);
            m_state->tearAfter.reset();
            m_failNext = true;
        }
        m_state->content.append(bytes.data(), take);
        return take;
    }
    std::uint64_t size() override { return m_state->content.size(); }
    void truncate(std::uint64_t size) override
    {
        if (m_state->truncateFailures > 0) {
            --m_state->truncateFailures;
            throw base::FileSystemError(QStringLiteral("ftruncate"), QStringLiteral("events.jsonl"),
                                        QStringLiteral("Input/output error"));
        }
        m_state->content.resize(size);
    }
    void dataSync() override {}
    void close() override {}

private:
    std::shared_ptr<State> m_state;
    bool m_failNext = false;
};

}  // namespace evidence_test
