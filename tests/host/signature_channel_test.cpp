// Code signatures of real files: a small PE image signed by osslsigncode with a
// certificate made by openssl, altered copies of it, an ELF program and missing files.
#include "host/signature_channel.h"

#include "channel/messenger.h"
#include "platform/code_signature.h"
#include "support/manual_loop.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using channel::MethodChannel;
using channel::Value;
using channel::ValueMap;
using platform::CodeSignature;
using testsupport::ManualLoop;

namespace {

void putLe(QByteArray& data, qsizetype at, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        data[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A PE32+ image with one code section: headers, then 512 bytes of section.
QByteArray minimalPe()
{
    QByteArray pe(0x400, '\0');
    pe[0] = 'M';
    pe[1] = 'Z';
    putLe(pe, 0x3C, 0x40, 4);
    pe.replace(0x40, 4, QByteArray("PE\0\0", 4));
    putLe(pe, 0x44, 0x8664, 2);  // machine
    putLe(pe, 0x46, 1, 2);       // sections
    putLe(pe, 0x54, 0xF0, 2);    // optional header size
    putLe(pe, 0x56, 0x22, 2);
    const qsizetype o = 0x58;
    putLe(pe, o, 0x20B, 2);
    putLe(pe, o + 4, 0x200, 4);
    putLe(pe, o + 16, 0x1000, 4);
    putLe(pe, o + 20, 0x1000, 4);
    putLe(pe, o + 24, 0x140000000, 8);
    putLe(pe, o + 32, 0x1000, 4);
    putLe(pe, o + 36, 0x200, 4);
    putLe(pe, o + 40, 6, 2);
    putLe(pe, o + 48, 6, 2);
    putLe(pe, o + 56, 0x2000, 4);
    putLe(pe, o + 60, 0x200, 4);
    putLe(pe, o + 68, 3, 2);
    for (int i = 0; i < 4; ++i)
        putLe(pe, o + 72 + 8 * i, i % 2 ? 0x1000 : 0x100000, 8);
    putLe(pe, o + 108, 16, 4);
    const qsizetype section = o + 0xF0;
    pe.replace(section, 5, ".text");
    putLe(pe, section + 8, 0x10, 4);
    putLe(pe, section + 12, 0x1000, 4);
    putLe(pe, section + 16, 0x200, 4);
    putLe(pe, section + 20, 0x200, 4);
    putLe(pe, section + 36, 0x60000020, 4);
    pe[0x200] = static_cast<char>(0xC3);
    pe.replace(0x201, 13, "payload bytes");
    return pe;
}

class SignedFiles : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_folder = new QTemporaryDir;
        writeFile(path("unsigned.exe"), minimalPe());
        for (const auto& [name, subject] : {std::pair{"publisher", "/CN=Varnoquin Test Publisher/O=Test Org"},
                                            std::pair{"nameless", "/C=DE"}}) {
            const QString key = path(QString::fromLatin1(name) + ".key");
            const QString cert = path(QString::fromLatin1(name) + ".pem");
            ASSERT_EQ(run("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                                      "-days", "3650", "-subj", subject, "-addext", "extendedKeyUsage=codeSigning"}),
                      0);
            ASSERT_EQ(run("osslsigncode", {"sign", "-certs", cert, "-key", key, "-h", "sha256", "-in",
                                           path("unsigned.exe"), "-out", path(QString::fromLatin1(name) + ".exe")}),
                      0);
        }
        QByteArray altered = readFile(path("publisher.exe"));
        altered[0x205] = 'X';  // inside the signed section
        writeFile(path("altered.exe"), altered);
        writeFile(path("empty.exe"), {});
    }
    static void TearDownTestSuite() { delete s_folder; }

    static QString path(const QString& name) { return s_folder->filePath(name); }
    static QByteArray readFile(const QString& name)
    {
        QFile file(name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static void writeFile(const QString& name, const QByteArray& data)
    {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
    }
    static int run(const char* program, const QStringList& arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QString::fromLatin1(program), arguments);
        if (!process.waitForFinished(60000))
            return -1;
        if (process.exitCode() != 0)
            ADD_FAILURE() << program << ": " << process.readAll().toStdString();
        return process.exitCode();
    }
    static platform::TrustAnchors anchors()
    {
        return {{path("publisher.pem"), path("nameless.pem")}};
    }

    static inline QTemporaryDir* s_folder = nullptr;
};

}  // namespace

TEST_F(SignedFiles, StatusAndPublisherOfEachKindOfFile)
{
    using Status = CodeSignature::Status;
    const struct {
        QString file;
        bool trusted;
        Status status;
        QString publisher;
    } cases[] = {
        {path("publisher.exe"), true, Status::Valid, "Varnoquin Test Publisher"},
        // Not trusted by the system: invalid, but the signer is still named.
        {path("publisher.exe"), false, Status::Invalid, "Varnoquin Test Publisher"},
        {path("altered.exe"), true, Status::Invalid, "Varnoquin Test Publisher"},
        {path("nameless.exe"), true, Status::Valid, ""},
        {path("unsigned.exe"), true, Status::Unsigned, ""},
        {QStringLiteral("/bin/true"), true, Status::Unsigned, ""},  // an ELF program
        {path("empty.exe"), true, Status::Unsigned, ""},
        {path("missing.exe"), true, Status::Invalid, ""},
        {QString(), true, Status::Invalid, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString() + (c.trusted ? " trusted" : " system store"));
        const CodeSignature signature =
            platform::verifyFileSignature(c.file, c.trusted ? anchors() : platform::TrustAnchors{});
        EXPECT_EQ(signature.status, c.status);
        EXPECT_EQ(signature.publisher, c.publisher);
    }
}

TEST_F(SignedFiles, ACutOrCorruptCertificateTableIsInvalidNotACrash)
{
    const QByteArray signedFile = readFile(path("publisher.exe"));
    const qsizetype tableAt = 0x400;  // osslsigncode appends it after the image
    const struct {
        const char* name;
        QByteArray data;
    } cases[] = {
        {"table cut short", signedFile.left(signedFile.size() - 100)},
        {"garbage signature", signedFile.left(tableAt + 8) + QByteArray(signedFile.size() - tableAt - 8, '\x30')},
        {"wrong certificate type", QByteArray(signedFile).replace(tableAt + 6, 2, QByteArray("\x01\x00", 2))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path("broken.exe"), c.data);
        EXPECT_EQ(platform::verifyFileSignature(path("broken.exe"), anchors()).status, CodeSignature::Status::Invalid);
    }
}

TEST_F(SignedFiles, TheChannelAnswersTwentyCallsInOrder)
{
    ManualLoop loop;
    channel::HostMessenger hostMessenger;
    host::SignatureChannel signatures(hostMessenger, anchors());
    auto appMessenger = channel::messengerFromHostApi(hostMessenger.api());
    MethodChannel appSignature(*appMessenger, QStringLiteral("varnoquin/signature"));

    std::vector<base::Future<Value>> replies;
    for (int i = 0; i < 20; ++i)
        replies.push_back(appSignature.invoke("getSignature", Value(path(i % 2 ? "unsigned.exe" : "publisher.exe"))));
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(loop.runUntilComplete(replies[i]));
        EXPECT_EQ(replies[i].result(), i % 2 ? Value(ValueMap{{"status", Value("unsigned")}, {"publisher", Value("")}})
                                             : Value(ValueMap{{"status", Value("valid")},
                                                              {"publisher", Value("Varnoquin Test Publisher")}}))
            << i;
    }
    for (const Value& argument : {Value(), Value(3)}) {
        base::Future<Value> refused = appSignature.invoke("getSignature", argument);
        ASSERT_TRUE(loop.runUntilComplete(refused));
        EXPECT_THROW(refused.result(), channel::NotImplementedError);
    }
}
