// vqsnapshot [--match]: takes one snapshot of the current X display and the
// processes of this machine, and prints its JSON form. With --match, every
// window and process entry also gets "category": the catalogue category that
// matching places it in, or null.
#include "base/json.h"
#include "monitor/catalogue_matching.h"
#include "monitor/desktop_probe.h"
#include "monitor/snapshot_json.h"
#include "platform/desktop_api.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <exception>

namespace {

base::Json categoryJson(const std::optional<monitor::CategoryMatch>& match)
{
    return match ? base::toJson(match->name()) : base::Json(nullptr);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    const bool match = arguments.contains(QStringLiteral("--match"));
    for (const QString& argument : arguments) {
        if (argument != QStringLiteral("--match")) {
            std::fprintf(stderr, "vqsnapshot: unknown argument %s\nusage: vqsnapshot [--match]\n", qPrintable(argument));
            return 2;
        }
    }
    try {
        const std::unique_ptr<platform::DesktopApi> api = platform::createDesktopApi();
        monitor::DesktopProbe probe(*api);
        const monitor::SystemSnapshot snapshot = monitor::takeSnapshot(probe);
        base::Json json;
        if (match) {
            const monitor::DetectionCatalogue catalogue = monitor::loadCatalogue();
            monitor::ProcessExtras extras;
            for (const monitor::ProcessInfo& process : snapshot.processes)
                extras[process.pid] = base::Json::object({{"category", categoryJson(monitor::categoryOfProgram(catalogue, process.name))}});
            json = monitor::snapshotToJson(snapshot, extras);
            for (std::size_t i = 0; i < snapshot.windows.size(); ++i)
                json["windows"][i]["category"] = categoryJson(monitor::categoryOfWindow(catalogue, snapshot.windows[i]));
        } else {
            json = monitor::snapshotToJson(snapshot);
        }
        const std::string text = base::indentedJson(json);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vqsnapshot: %s\n", error.what());
        return 1;
    }
    return 0;
}
