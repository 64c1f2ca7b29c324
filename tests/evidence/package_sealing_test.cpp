#include "evidence/package_sealing.h"

#include "base/errors.h"
#include "codecs/byte_stream_file.h"
#include "codecs/zip_extraction.h"
#include "codecs/zip_reader.h"
#include "core/scoped_env.h"
#include "envelope_reader.h"
#include "evidence/envelope.h"
#include "support/file_mode.h"
#include "support/manual_loop.h"
#include "platform/file_lock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

namespace {

// RFC 7748, section 6.1 (Bob).
constexpr char kExaminerPrivate[] = "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
constexpr char kExaminerPublic[] = "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";

TEST(EntryPath, Rules)
{
    for (const char* good : {"CONSOLE.txt", "COM10", "files/screens/0001-at.jpg", "con-notes", "LPT", "a b.txt",
                             "events.jsonl", "NULL"})
        EXPECT_EQ(evidence::checkEntryPath(QString::fromUtf8(good)), QString::fromUtf8(good)) << good;
    EXPECT_EQ(evidence::checkEntryPath(QStringLiteral("files\\a.txt")), QStringLiteral("files/a.txt"));
    for (const char* bad : {"aux.txt", "Com1", "lpt² .log", "name.", "name ", "/abs", "a//b", ".", "..", "a/../b",
                            "", "files/", "conin$", "CONOUT$.log", "nul .txt", "com³", "a:b", "q?", "x*y",
                            "p|q", "\"q\"", "<a>", "tab\there"}) {
        EXPECT_THROW(evidence::checkEntryPath(QString::fromUtf8(bad)), base::FormatError) << bad;
    }
    EXPECT_NO_THROW(evidence::checkEntryPath(QString(255, u'a')));
    EXPECT_THROW(evidence::checkEntryPath(QString(256, u'a')), base::FormatError);
}

codecs::ArchiveEntry entry(std::string name, std::int64_t size = 1, bool isFile = true)
{
    codecs::ArchiveEntry e;
    e.name = std::move(name);
    e.size = size;
    e.isFile = isFile;
    return e;
}

TEST(EvidenceArchive, Limits)
{
    {
        codecs::ZipArchive archive;
        for (std::size_t i = 0; i < evidence::kMaxArchiveEntries; ++i)
            archive.add(entry("f" + std::to_string(i), 0));
        EXPECT_NO_THROW(evidence::checkEvidenceArchive(archive));
        archive.add(entry("one-more", 0));
        EXPECT_THROW(evidence::checkEvidenceArchive(archive), evidence::PackageSizeLimitError);
    }
    {
        codecs::ZipArchive archive;
        archive.add(entry("files/", 0, false));
        archive.add(entry("files\\a.txt", evidence::kMaxEntryBytes));
        EXPECT_NO_THROW(evidence::checkEvidenceArchive(archive));
        archive.add(entry("big", evidence::kMaxEntryBytes + 1));
        EXPECT_THROW(evidence::checkEvidenceArchive(archive), evidence::PackageSizeLimitError);
    }
    {
        codecs::ZipArchive archive;
        for (int i = 0; i < 8; ++i)
            archive.add(entry("part" + std::to_string(i), evidence::kMaxEntryBytes));
        EXPECT_NO_THROW(evidence::checkEvidenceArchive(archive));
        archive.add(entry("last", 1));
        EXPECT_THROW(evidence::checkEvidenceArchive(archive), evidence::PackageSizeLimitError);
    }
    {
        codecs::ZipArchive archive;
        codecs::ArchiveEntry link = entry("link", 0);
        link.symlinkTarget = "/etc/passwd";
        archive.add(link);
        EXPECT_THROW(evidence::checkEvidenceArchive(archive), base::FormatError);
    }
    {
        codecs::ZipArchive archive;
        archive.add(entry("files//", 0, false));  // only one trailing "/" goes
        EXPECT_THROW(evidence::checkEvidenceArchive(archive), base::FormatError);
    }
}

class Sealing : public ::testing::Test {
protected:
    Sealing()
        : m_tmpEnv("TMPDIR", m_systemTemp.path().toUtf8())
    {
        QDir(m_work.path()).mkpath(QStringLiteral("run/files/screens"));
        QDir(m_work.path()).mkpath(QStringLiteral("out"));
        put(QStringLiteral("run/events.jsonl"), "{\"seq\":0}\n");
        put(QStringLiteral("run/meta.json"), "{}");
        put(QStringLiteral("run/files/screens/0001-at.jpg"), QByteArray(200000, 'j'));
    }

    void put(const QString& relative, const QByteArray& bytes)
    {
        QFile file(m_work.filePath(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    QString target() const { return m_work.filePath(QStringLiteral("out/Quiz_20260504-0903.varnoquin")); }

    base::Future<void> seal(QByteArray key = QByteArray::fromHex(kExaminerPublic))
    {
        base::Future<void> sealing = evidence::sealEvidencePackage(target(), key, QStringLiteral("final-exam-2026"),
                                                                   m_work.filePath(QStringLiteral("run")));
        EXPECT_TRUE(m_loop.runUntilComplete(sealing, std::chrono::seconds(60)));
        return sealing;
    }

    // Nothing is left beside the target or in the system's temporary folder.
    void expectNoLeftovers(bool packageWritten)
    {
        EXPECT_EQ(QDir(m_systemTemp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList());
        const QStringList expected =
            packageWritten ? QStringList{QStringLiteral("Quiz_20260504-0903.varnoquin")} : QStringList();
        EXPECT_EQ(QDir(m_work.filePath(QStringLiteral("out"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot
                                                                          | QDir::Hidden),
                  expected);
        // The plain archive had no name beside the folder it packed.
        EXPECT_EQ(QDir(m_work.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
                  (QStringList{QStringLiteral("out"), QStringLiteral("run")}));
    }

    testsupport::ManualLoop m_loop;
    QTemporaryDir m_work;
    QTemporaryDir m_systemTemp;
    ScopedEnv m_tmpEnv;
};

TEST_F(Sealing, SealsTheFolderForTheExaminer)
{
    {
        testsupport::ScopedUmask umask(022);
        seal().result();
    }
    expectNoLeftovers(true);
    EXPECT_EQ(testsupport::fileMode(target()), 0600);  // its name carries the student number
    const evidence_test::OpenedEnvelope opened =
        evidence_test::openEnvelope(evidence_test::readAll(target()), QByteArray::fromHex(kExaminerPrivate),
                                    evidence::kEnvelopeKdfLabel, evidence::kEnvelopeKeyCheckLabel);
    EXPECT_EQ(opened.header["sessionId"], "final-exam-2026");
    const QString plain = m_work.filePath(QStringLiteral("plain.zip"));
    QFile out(plain);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(opened.plaintext);
    out.close();
    auto stream = codecs::openFileForReading(plain.toStdString());
    codecs::ZipArchive archive = codecs::listZipArchive(*stream, true);
    std::set<std::string> names;
    for (codecs::ArchiveEntry& e : archive.entries()) {
        names.insert(e.name);
        if (e.name == "files/screens/0001-at.jpg") {
            auto content = codecs::entryContent(e);
            ASSERT_TRUE(content);
            EXPECT_EQ(content->remaining(), 200000);
        }
    }
    stream->close();
    EXPECT_TRUE(names.count("events.jsonl"));
    EXPECT_TRUE(names.count("meta.json"));
    EXPECT_TRUE(names.count("files/screens/0001-at.jpg"));
    // The folder is left as it was.
    EXPECT_TRUE(QFile::exists(m_work.filePath(QStringLiteral("run/events.jsonl"))));
}

TEST_F(Sealing, ReservedNamesFailAfterPackingAndWriteNothing)
{
    for (const char* name : {"aux.txt", "Com1", "lpt² .log", "name."}) {
        SCOPED_TRACE(name);
        const QString path = m_work.filePath(QStringLiteral("run/files/") + QString::fromUtf8(name));
        put(QStringLiteral("run/files/") + QString::fromUtf8(name), "x");
        base::Future<void> sealing = seal();
        try {
            sealing.result();
            ADD_FAILURE() << "sealed a folder with " << name;
        } catch (const base::FormatError& error) {
            EXPECT_EQ(error.message(), QString::fromUtf8(evidence::kNotAPackageMessage));
        }
        expectNoLeftovers(false);
        QFile::remove(path);
    }
}

TEST_F(Sealing, FailureWhileSealingLeavesNothing)
{
    base::Future<void> sealing = seal(QByteArray(32, '\0'));
    EXPECT_THROW(sealing.result(), base::Error);
    expectNoLeftovers(false);

    base::Future<void> missing = evidence::sealEvidencePackage(
        m_work.filePath(QStringLiteral("no-such-folder/x.varnoquin")), QByteArray::fromHex(kExaminerPublic),
        QStringLiteral("s"), m_work.filePath(QStringLiteral("run")));
    ASSERT_TRUE(m_loop.runUntilComplete(missing, std::chrono::seconds(60)));
    EXPECT_THROW(missing.result(), base::FileSystemError);
    expectNoLeftovers(false);
}

TEST_F(Sealing, LeftoversOfKilledSealingsAreSweptAndNothingElse)
{
    const QString out = m_work.filePath(QStringLiteral("out"));
    const QString temp = m_systemTemp.path();
    const auto folder = [this](const QString& path, bool withContent = true) {
        QDir().mkpath(path);
        if (withContent)
            put(QDir(m_work.path()).relativeFilePath(path + QStringLiteral("/sealed")), QByteArray(1000, 's'));
    };
    const QString killed = out + QStringLiteral("/.varnoquin-Ab12Cd");
    const QString held = out + QStringLiteral("/.varnoquin-Held01");
    const QString olderCopy = temp + QStringLiteral("/varnoquin-seal-Q1w2E3");
    folder(killed);
    folder(held);
    folder(olderCopy);
    const QStringList kept = {
        out + QStringLiteral("/.varnoquin-abc"), out + QStringLiteral("/.varnoquin-Ab12Cd7"),
        out + QStringLiteral("/varnoquin-Ab12Cd"), temp + QStringLiteral("/varnoquin-seal-Q1w2E3.old"),
        temp + QStringLiteral("/other-program-XXXXXX")};
    for (const QString& path : kept)
        folder(path);
    // Not folders of ours by that name: a file, and a link to a folder elsewhere.
    folder(m_work.filePath(QStringLiteral("elsewhere")));
    ASSERT_TRUE(QFile::link(m_work.filePath(QStringLiteral("elsewhere")), out + QStringLiteral("/.varnoquin-Lnk000")));
    put(QStringLiteral("out/.varnoquin-Zz9999"), "a file");
    put(QStringLiteral("out/Quiz_20260504-0903.varnoquin"), "a package");

    std::unique_ptr<platform::FileLock> sealing =
        platform::lockFileExclusive(held + QLatin1Char('/') + QLatin1String(evidence::kSealingLockName));
    evidence::removeSealingLeftovers({out, m_work.filePath(QStringLiteral("no-such-folder"))});

    EXPECT_FALSE(QFileInfo::exists(killed));
    EXPECT_FALSE(QFileInfo::exists(olderCopy));
    EXPECT_TRUE(QFileInfo::exists(held + QStringLiteral("/sealed")));
    for (const QString& path : kept)
        EXPECT_TRUE(QFileInfo::exists(path + QStringLiteral("/sealed"))) << path.toStdString();
    EXPECT_TRUE(QFileInfo::exists(m_work.filePath(QStringLiteral("elsewhere/sealed"))));
    EXPECT_TRUE(QFileInfo(out + QStringLiteral("/.varnoquin-Lnk000")).isSymLink());
    EXPECT_TRUE(QFileInfo(out + QStringLiteral("/.varnoquin-Zz9999")).isFile());
    EXPECT_TRUE(QFileInfo(out + QStringLiteral("/Quiz_20260504-0903.varnoquin")).isFile());

    // Once its sealing lets go, the held one is a leftover too.
    sealing.reset();
    evidence::removeSealingLeftovers({out});
    EXPECT_FALSE(QFileInfo::exists(held));
}

}  // namespace
