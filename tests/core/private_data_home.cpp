#include <QDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Start-up registers the exam-link scheme below the user's data folder: the
// tests' start-ups register the test program in a folder of their own, never in
// the account's desktop settings.
class PrivateDataHome : public testing::Environment {
public:
    void SetUp() override
    {
        std::string pattern = QDir::tempPath().toStdString() + "/vq-data-home-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            FAIL() << "no temporary data folder";
        m_folder = QString::fromStdString(pattern);
        qputenv("XDG_DATA_HOME", m_folder.toUtf8());
    }
    void TearDown() override
    {
        if (!m_folder.isEmpty())
            QDir(m_folder).removeRecursively();
    }

private:
    QString m_folder;
};

[[maybe_unused]] testing::Environment* const privateDataHome = testing::AddGlobalTestEnvironment(new PrivateDataHome);

}  // namespace
