// ui-driver: finds and works the widgets of a running Qt program through the
// accessibility tree (AT-SPI2 over the session bus's accessibility bus), as
// the end-to-end tests drive the program.
//
//   ui-driver [--app NAME] [--timeout SECONDS] COMMAND ARGS...
//
// Commands (NAME is an accessible name, matched exactly; ROLE an AT-SPI role
// name such as "push button", "check box", "text", "label"; both "-" for any):
//   wait NAME [ROLE]         waits until a showing object has the name
//   gone NAME [ROLE]         waits until no showing object has the name
//   press NAME [ROLE]        does the object's first action (press, toggle)
//   set-text NAME TEXT [ROLE]  replaces the text of an editable object (role
//                            "text" unless given)
//   focus NAME [ROLE]        gives the object the keyboard focus
//   text NAME [ROLE]         prints the object's text
//   extents NAME [ROLE]      prints "x y width height" on the screen
//   states NAME [ROLE]       prints the object's state names
//   find-text PREFIX         prints the name of the first showing object whose
//                            name begins with PREFIX
//   dump                     prints the showing tree
//
// Only objects that are showing count. Waits poll until --timeout (default
// 20 s). Exits 0 on success, 1 when the object is not found in time or the
// action fails, 2 on a usage or bus error.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QStringList>
#include <QThread>

#include <cstdio>
#include <functional>
#include <optional>

namespace {

const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
constexpr int kMaxNodes = 20000;
// AT-SPI state bits.
constexpr int kStateShowing = 25;
const char* const kStateNames[] = {
    "invalid", "active", "armed", "busy", "checked", "collapsed", "defunct", "editable", "enabled", "expandable",
    "expanded", "focusable", "focused", "has-tooltip", "horizontal", "iconified", "modal", "multi-line",
    "multiselectable", "opaque", "pressed", "resizable", "selectable", "selected", "sensitive", "showing",
    "single-line", "stale", "transient", "vertical", "visible", "manages-descendants", "indeterminate",
    "required", "truncated", "animated", "invalid-entry", "supports-autocompletion", "selectable-text",
    "is-default", "visited", "checkable", "has-popup", "read-only"};

struct Node {
    QString service;
    QString path;
};

struct Found {
    Node node;
    QString name;
    QString role;
};

void fail(int code, const QString& text)
{
    std::fprintf(stderr, "ui-driver: %s\n", qPrintable(text));
    std::exit(code);
}

class Tree {
public:
    explicit Tree(QDBusConnection bus)
        : m_bus(std::move(bus))
    {
    }

    QList<Node> children(const Node& node) const
    {
        QDBusMessage call = QDBusMessage::createMethodCall(node.service, node.path, kAccessible,
                                                           QStringLiteral("GetChildren"));
        const QDBusMessage reply = m_bus.call(call, QDBus::Block, 3000);
        QList<Node> nodes;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()
            || !reply.arguments().first().canConvert<QDBusArgument>())
            return nodes;
        const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            Node child;
            QDBusObjectPath path;
            list.beginStructure();
            list >> child.service >> path;
            list.endStructure();
            child.path = path.path();
            nodes.append(child);
        }
        list.endArray();
        return nodes;
    }

    QString name(const Node& node) const
    {
        return property(node, kAccessible, QStringLiteral("Name")).toString();
    }

    QString role(const Node& node) const
    {
        const QDBusMessage reply = callOn(node, kAccessible, QStringLiteral("GetRoleName"));
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return QString();
        return reply.arguments().first().toString();
    }

    quint64 states(const Node& node) const
    {
        const QDBusMessage reply = callOn(node, kAccessible, QStringLiteral("GetState"));
        // An object that went away meanwhile answers with an error.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()
            || !reply.arguments().first().canConvert<QDBusArgument>())
            return 0;
        const QDBusArgument words = reply.arguments().first().value<QDBusArgument>();
        QList<uint> bits;
        words >> bits;
        quint64 value = 0;
        for (int i = 0; i < bits.size() && i < 2; ++i)
            value |= quint64(bits[i]) << (32 * i);
        return value;
    }

    bool isShowing(const Node& node) const { return states(node) & (quint64(1) << kStateShowing); }

    QDBusMessage callOn(const Node& node, const QString& interface, const QString& method,
                        const QVariantList& arguments = {}) const
    {
        QDBusMessage call = QDBusMessage::createMethodCall(node.service, node.path, interface, method);
        call.setArguments(arguments);
        return m_bus.call(call, QDBus::Block, 3000);
    }

    QVariant property(const Node& node, const QString& interface, const QString& name) const
    {
        const QDBusMessage reply = callOn(node, QStringLiteral("org.freedesktop.DBus.Properties"),
                                          QStringLiteral("Get"), {interface, name});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return reply.arguments().first().value<QDBusVariant>().variant();
    }

    std::optional<Node> application(const QString& name) const
    {
        const Node root{QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root")};
        for (const Node& app : children(root)) {
            if (this->name(app) == name)
                return app;
        }
        return std::nullopt;
    }

    // Every showing object below `from`, depth first.
    void walk(const Node& from, const std::function<bool(const Found&, int depth)>& visit) const
    {
        int visited = 0;
        std::function<bool(const Node&, int)> descend = [&](const Node& node, int depth) {
            if (++visited > kMaxNodes)
                return false;
            for (const Node& child : children(node)) {
                if (!isShowing(child))
                    continue;
                if (!visit(Found{child, name(child), role(child)}, depth))
                    return false;
                if (!descend(child, depth + 1))
                    return false;
            }
            return true;
        };
        descend(from, 0);
    }

private:
    QDBusConnection m_bus;
};

QDBusConnection accessibilityBus()
{
    QDBusInterface launcher(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                            QStringLiteral("org.a11y.Bus"), QDBusConnection::sessionBus());
    const QDBusReply<QString> address = launcher.call(QStringLiteral("GetAddress"));
    if (!address.isValid())
        fail(2, QStringLiteral("no accessibility bus: ") + address.error().message());
    QDBusConnection bus = QDBusConnection::connectToBus(address.value(), QStringLiteral("a11y"));
    if (!bus.isConnected())
        fail(2, QStringLiteral("cannot connect to the accessibility bus ") + address.value());
    return bus;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString appName = QStringLiteral("varnoquin");
    int timeoutSeconds = 20;
    while (args.size() >= 2 && args.front().startsWith(QStringLiteral("--"))) {
        const QString option = args.takeFirst();
        const QString value = args.takeFirst();
        if (option == QStringLiteral("--app"))
            appName = value;
        else if (option == QStringLiteral("--timeout"))
            timeoutSeconds = value.toInt();
        else
            fail(2, QStringLiteral("unknown option ") + option);
    }
    if (args.isEmpty())
        fail(2, QStringLiteral("usage: ui-driver [--app NAME] [--timeout SECONDS] COMMAND ARGS..."));
    const QString command = args.takeFirst();
    const QString wantedName = args.value(0);
    // An editable field shares its name with its label: set-text looks for the field.
    const QString wantedRole = command == QStringLiteral("set-text") ? args.value(2, QStringLiteral("text"))
                                                                     : args.value(1, QStringLiteral("-"));

    Tree tree(accessibilityBus());
    QElapsedTimer clock;
    clock.start();
    const auto timeLeft = [&] { return clock.elapsed() < timeoutSeconds * 1000; };

    const auto matches = [&](const Found& found) {
        return (wantedName == QStringLiteral("-") || found.name == wantedName)
               && (wantedRole == QStringLiteral("-") || found.role == wantedRole);
    };
    // The first showing match, polling until the time runs out.
    const auto findOne = [&]() -> std::optional<Found> {
        do {
            if (const std::optional<Node> root = tree.application(appName)) {
                std::optional<Found> hit;
                tree.walk(*root, [&](const Found& found, int) {
                    if (matches(found))
                        hit = found;
                    return !hit;
                });
                if (hit)
                    return hit;
            }
            QThread::msleep(100);
        } while (timeLeft());
        return std::nullopt;
    };
    const auto needOne = [&]() {
        const std::optional<Found> found = findOne();
        if (!found)
            fail(1, QStringLiteral("no showing object named \"%1\" (role %2)").arg(wantedName, wantedRole));
        return *found;
    };

    if (command == QStringLiteral("dump")) {
        const std::optional<Node> root = tree.application(appName);
        if (!root)
            fail(1, QStringLiteral("no application named ") + appName);
        tree.walk(*root, [](const Found& found, int depth) {
            std::printf("%s[%s] %s\n", QByteArray(depth * 2, ' ').constData(), qPrintable(found.role),
                        qPrintable(found.name));
            return true;
        });
        return 0;
    }
    if (command == QStringLiteral("find-text")) {
        do {
            if (const std::optional<Node> root = tree.application(appName)) {
                QString hit;
                tree.walk(*root, [&](const Found& found, int) {
                    if (found.name.startsWith(wantedName))
                        hit = found.name;
                    return hit.isEmpty();
                });
                if (!hit.isEmpty()) {
                    std::printf("%s\n", qPrintable(hit));
                    return 0;
                }
            }
            QThread::msleep(100);
        } while (timeLeft());
        fail(1, QStringLiteral("no showing object whose name begins with \"%1\"").arg(wantedName));
    }
    if (command == QStringLiteral("wait")) {
        needOne();
        return 0;
    }
    if (command == QStringLiteral("gone")) {
        do {
            bool present = false;
            if (const std::optional<Node> root = tree.application(appName)) {
                tree.walk(*root, [&](const Found& found, int) {
                    present = matches(found);
                    return !present;
                });
            }
            if (!present)
                return 0;
            QThread::msleep(100);
        } while (timeLeft());
        fail(1, QStringLiteral("\"%1\" is still showing").arg(wantedName));
    }
    if (command == QStringLiteral("press")) {
        const Found found = needOne();
        const QDBusMessage reply =
            tree.callOn(found.node, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("DoAction"), {0});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().value(0).toBool() != true)
            fail(1, QStringLiteral("\"%1\" did not take its action").arg(wantedName));
        return 0;
    }
    if (command == QStringLiteral("set-text")) {
        if (args.size() < 2)
            fail(2, QStringLiteral("set-text NAME TEXT"));
        const Found found = needOne();
        const QDBusMessage reply = tree.callOn(found.node, QStringLiteral("org.a11y.atspi.EditableText"),
                                               QStringLiteral("SetTextContents"), {args.value(1)});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().value(0).toBool() != true)
            fail(1, QStringLiteral("\"%1\" did not take the text").arg(wantedName));
        return 0;
    }
    if (command == QStringLiteral("focus")) {
        const Found found = needOne();
        const QDBusMessage reply =
            tree.callOn(found.node, QStringLiteral("org.a11y.atspi.Component"), QStringLiteral("GrabFocus"));
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().value(0).toBool() != true)
            fail(1, QStringLiteral("\"%1\" did not take the focus").arg(wantedName));
        return 0;
    }
    if (command == QStringLiteral("text")) {
        const Found found = needOne();
        const QDBusMessage reply = tree.callOn(found.node, QStringLiteral("org.a11y.atspi.Text"),
                                               QStringLiteral("GetText"), {0, -1});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            fail(1, QStringLiteral("\"%1\" has no text").arg(wantedName));
        std::printf("%s\n", qPrintable(reply.arguments().first().toString()));
        return 0;
    }
    if (command == QStringLiteral("extents")) {
        const Found found = needOne();
        const QDBusMessage reply = tree.callOn(found.node, QStringLiteral("org.a11y.atspi.Component"),
                                               QStringLiteral("GetExtents"), {uint(0)});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()
            || !reply.arguments().first().canConvert<QDBusArgument>())
            fail(1, QStringLiteral("\"%1\" has no extents").arg(wantedName));
        const QDBusArgument box = reply.arguments().first().value<QDBusArgument>();
        int x = 0, y = 0, width = 0, height = 0;
        box.beginStructure();
        box >> x >> y >> width >> height;
        box.endStructure();
        std::printf("%d %d %d %d\n", x, y, width, height);
        return 0;
    }
    if (command == QStringLiteral("states")) {
        const Found found = needOne();
        const quint64 states = tree.states(found.node);
        QStringList names;
        for (int bit = 0; bit < int(std::size(kStateNames)); ++bit) {
            if (states & (quint64(1) << bit))
                names.append(QString::fromLatin1(kStateNames[bit]));
        }
        std::printf("%s\n", qPrintable(names.join(u' ')));
        return 0;
    }
    fail(2, QStringLiteral("unknown command ") + command);
}
