#include "controller/package_placement.h"

#include "controller_fixture.h"
#include "evidence/package_naming.h"

#include <QFileInfo>

using namespace controllertest;

namespace {

TEST(PackagePlacement, SafeNameForm)
{
    const struct {
        QString text;
        QString safe;
    } cases[] = {
        {QStringLiteral("Chemistry final 2026"), QStringLiteral("Chemistry-final-2026")},
        {QStringLiteral("--.化学考试.--"), QString()},
        {QStringLiteral("a  /  b---c"), QStringLiteral("a-b-c")},
        {QString(100, QLatin1Char('x')), QString(40, QLatin1Char('x'))},
        {QString(39, QLatin1Char('x')) + QStringLiteral(" tail"), QString(39, QLatin1Char('x'))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(evidence::sanitizeNamePart(c.text), c.safe);
    }
}

TEST(PackagePlacement, BaseNameFallsBackToTheProductName)
{
    session::SessionDescriptor descriptor = testDescriptor();
    descriptor.title = QStringLiteral("化学");
    const QDateTime at(QDate(2026, 12, 26), QTime(9, 5));
    EXPECT_EQ(evidence::packageBaseName(descriptor, {QStringLiteral("Ada"), QStringLiteral("s 17")}, at),
              QStringLiteral("Varnoquin_s-17_20261226-0905"));
    EXPECT_EQ(evidence::packageBaseName(descriptor, {QStringLiteral("Ada"), QString()}, at),
              QStringLiteral("Varnoquin_20261226-0905"));
}

class PlacementTest : public testing::Test {
protected:
    PlacementTest()
    {
        runFolder = QDir(root.path()).filePath(QStringLiteral("work/run-1"));
        QDir().mkpath(runFolder);
        QFile file(QDir(runFolder).filePath(QStringLiteral("events.jsonl")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    }

    controller::PackagePlacementServices servicesFor(QStringList folders)
    {
        controller::PackagePlacementServices s;
        s.outputFolders = [folders] { return base::Future<QStringList>::ready(folders); };
        s.seal = [this](QString target, QByteArray, QString, QString) {
            targets.append(target);
            QFile file(target);
            if (!file.open(QIODevice::WriteOnly))
                return base::Future<void>::failed(std::make_exception_ptr(
                    base::FileSystemError(QStringLiteral("open"), target, QStringLiteral("cannot write"))));
            return base::Future<void>::ready();
        };
        return s;
    }

    base::Future<controller::PackagePlacement> place(controller::PackagePlacementServices s)
    {
        base::Future<controller::PackagePlacement> placing = controller::placeEvidencePackage(
            runFolder, testDescriptor(), {QStringLiteral("Ada"), QStringLiteral("s-17")}, std::nullopt, std::move(s));
        EXPECT_TRUE(loop.runUntilComplete(placing));
        return placing;
    }

    testsupport::ManualLoop loop;
    QTemporaryDir root;
    QString runFolder;
    QStringList targets;
};

TEST_F(PlacementTest, SecondPackageOfTheMinuteGetsASuffix)
{
    const QString out = QDir(root.path()).filePath(QStringLiteral("out"));
    base::Future<controller::PackagePlacement> first = place(servicesFor({out}));
    ASSERT_FALSE(first.hasError());
    EXPECT_FALSE(QFileInfo::exists(runFolder));
    QDir().mkpath(runFolder);
    base::Future<controller::PackagePlacement> second = place(servicesFor({out}));
    ASSERT_FALSE(second.hasError());
    const QString base = QFileInfo(first.result().file).completeBaseName();
    EXPECT_TRUE(base.startsWith(QStringLiteral("Chemistry-final_s-17_")));
    EXPECT_EQ(QFileInfo(second.result().file).fileName(), base + QStringLiteral("-2.varnoquin"));
}

TEST_F(PlacementTest, UnwritableFolderFallsBackToTheNext)
{
    const QString blocked = QDir(root.path()).filePath(QStringLiteral("blocked"));
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));  // a file where the folder should be
    const QString next = QDir(root.path()).filePath(QStringLiteral("downloads/Varnoquin"));
    base::Future<controller::PackagePlacement> placing = place(servicesFor({blocked + QStringLiteral("/Varnoquin"), next}));
    ASSERT_FALSE(placing.hasError()) << base::errorMessage(placing.error()).toStdString();
    EXPECT_TRUE(placing.result().usedFallbackFolder);
    EXPECT_TRUE(placing.result().file.startsWith(next));
}

TEST_F(PlacementTest, NoFolderFailsAndKeepsTheRun)
{
    base::Future<controller::PackagePlacement> placing = place(servicesFor({}));
    ASSERT_TRUE(placing.hasError());
    EXPECT_TRUE(base::errorMessage(placing.error()).contains(QString::fromUtf8(controller::kNoPackageFolder)));
    EXPECT_TRUE(QFileInfo::exists(runFolder));
}

TEST_F(PlacementTest, SealingErrorOtherThanFileSystemStopsAtOnce)
{
    controller::PackagePlacementServices s = servicesFor({QDir(root.path()).filePath(QStringLiteral("a")),
                                                          QDir(root.path()).filePath(QStringLiteral("b"))});
    s.seal = [this](QString target, QByteArray, QString, QString) {
        targets.append(target);
        return base::Future<void>::failed(std::make_exception_ptr(base::FormatError(QStringLiteral("too large"))));
    };
    base::Future<controller::PackagePlacement> placing = place(s);
    ASSERT_TRUE(placing.hasError());
    EXPECT_EQ(base::errorMessage(placing.error()), QStringLiteral("too large"));
    EXPECT_EQ(targets.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(runFolder));
}

}  // namespace
