#include "platform/linux/program_names.h"

#include "base/embedded_file.h"
#include "base/diagnostics.h"
#include "base/errors.h"
#include "base/json.h"

#include <QByteArray>

VQ_EMBED_FILE(vqProgramNames, VQ_PROGRAM_NAMES_FILE);

namespace platform {
namespace {

QHash<QString, QString> readTable()
{
    QHash<QString, QString> names;
    const QByteArray text = base::embeddedBytes(vqProgramNamesBegin, vqProgramNamesEnd);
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
