#include "platform/linux/program_names.h"

#include "base/diagnostics.h"
#include "base/errors.h"
#include "base/json.h"

#include <QByteArray>

__asm__(".section .rodata\n"
        ".balign 16\n"
        ".globl vqProgramNamesBegin\n"
        ".hidden vqProgramNamesBegin\n"
        ".globl vqProgramNamesEnd\n"
        ".hidden vqProgramNamesEnd\n"
        "vqProgramNamesBegin:\n"
        ".incbin \"" VQ_PROGRAM_NAMES_FILE "\"\n"
        "vqProgramNamesEnd:\n"
        ".byte 0\n"
        ".previous\n");

extern "C" __attribute__((visibility("hidden"))) const char vqProgramNamesBegin[];
extern "C" __attribute__((visibility("hidden"))) const char vqProgramNamesEnd[];

namespace platform {
namespace {

QHash<QString, QString> readTable()
{
    QHash<QString, QString> names;
    const QByteArray text = QByteArray::fromRawData(
        vqProgramNamesBegin, static_cast<qsizetype>(vqProgramNamesEnd - vqProgramNamesBegin));
    try {
        const base::Json table = base::parseJson(text);
        for (auto it = table.begin(); table.is_object() && it != table.end(); ++it) {
            if (it.value().is_string())
                names.insert(QString::fromStdString(it.key()).toLower(), base::jsonText(it.value()).toLower());
        }
    } catch (const base::FormatError& error) {
        base::logDiagnostic(QStringLiteral("program-name table: ") + error.message());
    }
    return names;
}

}  // namespace

const QHash<QString, QString>& linuxProgramNames()
{
    static const QHash<QString, QString> names = readTable();
    return names;
}

}  // namespace platform
