#include "evidence/package_naming.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QDateTime kSaved(QDate(2026, 5, 4), QTime(9, 3));

session::SessionDescriptor titled(const QString& title)
{
    session::SessionDescriptor descriptor;
    descriptor.sessionId = QStringLiteral("final-exam-2026");
    descriptor.title = title;
    return descriptor;
}

TEST(PackageNaming, SanitizesNameParts)
{
    const QString fortyFive(45, u'a');
    const QString dashAt40 = QString(39, u'b') + QStringLiteral("-cdef");
    struct Case {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("Final Exam: Part 2"), QStringLiteral("Final-Exam-Part-2")},
        {QStringLiteral("...a--b.."), QStringLiteral("a-b")},
        {QStringLiteral("期末考试"), QString()},
        {QStringLiteral("Café  – menu"), QStringLiteral("Caf-menu")},
        {QStringLiteral("a - - b"), QStringLiteral("a-b")},
        {QStringLiteral("v1.2"), QStringLiteral("v1.2")},
        {fortyFive, QString(40, u'a')},
        {dashAt40, QString(39, u'b')},
        {QString(39, u'c') + QStringLiteral(".-x"), QString(39, u'c')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(evidence::sanitizeNamePart(c.in), c.out) << c.in.toStdString();
}

TEST(PackageNaming, BaseName)
{
    EXPECT_EQ(evidence::packageBaseName(titled(QStringLiteral("Final Exam: Part 2")),
                                        session::CandidateIdentity(QStringLiteral("Ana"), QStringLiteral("S-001")),
                                        kSaved),
              QStringLiteral("Final-Exam-Part-2_S-001_20260504-0903"));
    EXPECT_EQ(evidence::packageBaseName(titled(QStringLiteral("期末考试")), session::CandidateIdentity(), kSaved),
              QStringLiteral("Varnoquin_20260504-0903"));
    // A student id that sanitises to nothing is left out.
    EXPECT_EQ(evidence::packageBaseName(titled(QStringLiteral("Quiz")),
                                        session::CandidateIdentity(QStringLiteral("李"), QStringLiteral("学号")),
                                        QDateTime(QDate(2026, 12, 31), QTime(23, 59))),
              QStringLiteral("Quiz_20261231-2359"));
}

TEST(PackageNaming, FirstFreeNameCountsFromTwo)
{
    QTemporaryDir dir;
    const QString base = QStringLiteral("Quiz_20260504-0903");
    const QString first = evidence::firstFreePackagePath(dir.path(), base);
    EXPECT_EQ(first, QDir(dir.path()).filePath(base + QStringLiteral(".varnoquin")));
    QFile(first).open(QIODevice::WriteOnly);
    const QString second = evidence::firstFreePackagePath(dir.path(), base);
    EXPECT_EQ(second, QDir(dir.path()).filePath(base + QStringLiteral("-2.varnoquin")));
    QFile(second).open(QIODevice::WriteOnly);
    EXPECT_EQ(evidence::firstFreePackagePath(dir.path(), base),
              QDir(dir.path()).filePath(base + QStringLiteral("-3.varnoquin")));
}

}  // namespace
