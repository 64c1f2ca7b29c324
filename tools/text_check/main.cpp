// Checks the translation tables against the texts that the code writes as
// TextPairs. Prints one line per fault ("<language>: "<key>": <fault>") and
// exits with 1 when there is any, 2 when it cannot run.

#include "table_check.h"
#include "text_scanner.h"

#include <QString>
#include <QStringList>

#include <cstdio>
#include <exception>

namespace {

void print(FILE* stream, const QString& line)
{
    std::fputs(line.toUtf8().constData(), stream);
    std::fputc('\n', stream);
}

}  // namespace

int main(int argc, char** argv)
{
    QString sources;
    QString tables;
    for (int i = 1; i + 1 < argc; i += 2) {
        const QString option = QString::fromLocal8Bit(argv[i]);
        const QString value = QString::fromLocal8Bit(argv[i + 1]);
        if (option == u"--sources")
            sources = value;
        else if (option == u"--tables")
            tables = value;
    }
    if (sources.isEmpty() || tables.isEmpty() || argc != 5) {
        print(stderr, QStringLiteral("usage: vq_text_check --sources <folder> --tables <folder>"));
        return 2;
    }
    try {
        const std::vector<textcheck::CodeText> code = textcheck::scanSourceFolder(sources);
        const std::vector<textcheck::Problem> problems = textcheck::checkTables(code, tables);
        for (const textcheck::Problem& problem : problems)
            print(stdout, problem.text());
        print(stdout, QStringLiteral("%1 texts of the code, %2 faults").arg(code.size()).arg(problems.size()));
        return problems.empty() ? 0 : 1;
    } catch (const std::exception& error) {
        print(stderr, QString::fromUtf8(error.what()));
        return 2;
    }
}
