#include "evidence/build_signer.h"

#include "base/diagnostics.h"

#include "evidence/signer_settings.h"
#include "evidence_fixtures.h"
#include "host/attest_share.h"
#include "support/manual_loop.h"
#include "support/scripted_guard.h"

#include <gtest/gtest.h>

using namespace evidence;
using namespace evidence_test;

namespace {

std::array<std::uint8_t, 32> vectorPerm()
{
    std::array<std::uint8_t, 32> perm{};
    for (std::size_t j = 0; j < 32; ++j)
        perm[j] = static_cast<std::uint8_t>((7 * j + 3) % 32);
    return perm;
}

std::array<std::uint8_t, 32> vectorMask()
{
    std::array<std::uint8_t, 32> mask{};
    for (std::size_t j = 0; j < 32; ++j)
        mask[j] = static_cast<std::uint8_t>((0xA5 + 11 * j) % 256);
    return mask;
}

QByteArray bytesOf(const std::array<std::uint8_t, 32>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), 32);
}

std::optional<BuildSigner> load(testsupport::ManualLoop& loop, testsupport::ScriptedGuard& guard)
{
    base::Future<std::optional<BuildSigner>> signer = loadBuildSigner(guard);
    EXPECT_TRUE(loop.runUntilComplete(signer));
    return signer.result();
}

}  // namespace

TEST(BuildSigner, DerivationGivesTheRfcSeed)
{
    const std::array<std::uint8_t, 32> share =
        bytes32("38faf2b6b1860b89feb9975a304bc2d83ccc0acc45e5394d597df853b9c8dde6");
    const std::array<std::uint8_t, 32> seed = deriveBuildSigningKey(share, vectorMask(), vectorPerm());
    EXPECT_EQ(bytesOf(seed).toHex(), kRfcTest1Seed);
    const BuildSigner signer = BuildSigner::fromSeed(seed, QString::fromLatin1(kVectorKeyId));
    EXPECT_EQ(signer.publicKey().toHex(), kRfcTest1Public);
}

TEST(BuildSigner, SignsTheRfcVectors)
{
    const BuildSigner first = signerFromSeed(kRfcTest1Seed);
    const QString empty = signText(first, QString());
    EXPECT_EQ(empty, "5VZDAMNgrHKQhuLMgG6CioSHfx645dl02HPgZSJJAVVfuIIVkKM7rMYeOXAc+bRr0lv18FlbviRlUUFDjnoQCw==");
    EXPECT_EQ(empty.size(), 88);
    const BuildSigner second = signerFromSeed(kRfcTest2Seed);
    EXPECT_EQ(second.publicKey().toHex(), kRfcTest2Public);
    EXPECT_EQ(signText(second, QStringLiteral("r")),
              "kqAJqfDUyrhyDoILX2QlQKKye1QWUD+Ps3YiI+vbadoIWsHkPhWZbkWPNhPQ8R2MOHsurrQwKu6wDSkWErsMAA==");
}

TEST(BuildSigner, LoadsFromTheHostShareOfThisBuild)
{
    testsupport::ManualLoop loop;
    testsupport::ScriptedGuard guard;
    guard.answer(QStringLiteral("attestShare"), bytesOf(host::settings::kAttestShare));
    const std::optional<BuildSigner> first = load(loop, guard);
    const std::optional<BuildSigner> second = load(loop, guard);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->keyId(), QString::fromLatin1(settings::kSignerKeyId));
    EXPECT_EQ(first->keyId().size(), 16);
    EXPECT_EQ(second->keyId(), first->keyId());
    EXPECT_EQ(second->publicKey(), first->publicKey());
    const BuildSigner expected = BuildSigner::fromSeed(
        deriveBuildSigningKey(host::settings::kAttestShare, settings::kSignerMask, settings::kSignerPerm),
        first->keyId());
    EXPECT_EQ(first->publicKey(), expected.publicKey());
    ASSERT_EQ(guard.calls().size(), 2u);
    EXPECT_EQ(guard.calls()[0].method, "attestShare");
    EXPECT_TRUE(guard.calls()[0].arguments.isEmpty());
}

TEST(BuildSigner, NoSignerWithoutAShareOfThirtyTwoBytes)
{
    struct Case {
        const char* what;
        std::function<void(testsupport::ScriptedGuard&)> script;
    };
    const Case cases[] = {
        {"31 bytes", [](auto& g) { g.answer("attestShare", QByteArray(31, 'x')); }},
        {"33 bytes", [](auto& g) { g.answer("attestShare", QByteArray(33, 'x')); }},
        {"text", [](auto& g) { g.answer("attestShare", QString(32, 'x')); }},
        {"null", [](auto& g) { g.answer("attestShare", QVariant()); }},
        {"not implemented", [](auto&) {}},
        {"error reply", [](auto& g) { g.answerError("attestShare", "failed", "no share"); }},
        {"failed call", [](auto& g) { g.failCall("attestShare", "host gone"); }},
    };
    QStringList diagnostics;
    base::setDiagnosticSink([&](const QString& line) { diagnostics << line; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::ManualLoop loop;
        testsupport::ScriptedGuard guard;
        c.script(guard);
        EXPECT_FALSE(load(loop, guard).has_value());
    }
    base::setDiagnosticSink({});
    EXPECT_TRUE(diagnostics.isEmpty()) << diagnostics.join('\n').toStdString();
}
