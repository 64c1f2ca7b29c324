#include "platform/accessibility_address.h"

#include <QAtomicInteger>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFileInfo>
#include <QList>
#include <QPair>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

constexpr int kCallTimeoutMs = 3000;
// A browser's tree holds thousands of objects; an address bar sits near the top.
constexpr int kMaxVisited = 20000;
constexpr int kMaxDepth = 64;
constexpr unsigned kStateEditable = 7;

const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");

struct Node {
    QString service;
    QString path;
};

// The window's title as the window manager shows it; none when the window does not exist.
class TitleReader {
public:
    TitleReader() : m_connection(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(m_connection))
            return;
        m_utf8String = atom("UTF8_STRING");
        m_netWmName = atom("_NET_WM_NAME");
    }
    ~TitleReader() { xcb_disconnect(m_connection); }

    std::optional<QString> title(std::uint64_t window)
    {
        if (xcb_connection_has_error(m_connection) || window == 0 || window > 0xFFFFFFFFu)
            return std::nullopt;
        const auto id = static_cast<xcb_window_t>(window);
        if (std::optional<QString> name = property(id, m_netWmName, m_utf8String))
            return name;
        return property(id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
    }

private:
    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t result = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(reply);
        return result;
    }

    std::optional<QString> property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type)
    {
        xcb_generic_error_t* error = nullptr;
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, name, type, 0, 4096), &error);
        std::free(error);
        if (!reply)
            return std::nullopt;  // BadWindow among others
        std::optional<QString> value;
        if (reply->format == 8 && reply->type == type) {
            const auto* data = static_cast<const char*>(xcb_get_property_value(reply));
            const int length = xcb_get_property_value_length(reply);
            value = type == m_utf8String ? QString::fromUtf8(data, length) : QString::fromLatin1(data, length);
        } else if (reply->type == XCB_ATOM_NONE) {
            value = QString();  // the window exists without this property
        }
        std::free(reply);
        return value;
    }

    xcb_connection_t* m_connection;
    xcb_atom_t m_utf8String = XCB_ATOM_NONE;
    xcb_atom_t m_netWmName = XCB_ATOM_NONE;
};

QString uniqueConnectionName()
{
    static QAtomicInteger<int> counter;
    return QStringLiteral("varnoquin-accessibility-%1").arg(counter.fetchAndAddRelaxed(1));
}

// Walks the AT-SPI2 tree over its own connection to the accessibility bus. AT-SPI names no
// X windows, so a window's frame is the frame with the window's title.
class AtSpiReader final : public AccessibilityReader {
public:
    AtSpiReader(QDBusConnection bus, QString name) : m_bus(std::move(bus)), m_name(std::move(name)) {}
    ~AtSpiReader() override { QDBusConnection::disconnectFromBus(m_name); }

    std::optional<QString> firstEditText(std::uint64_t window) override
    {
        const std::optional<QString> title = m_titles.title(window);
        if (!title)
            return std::nullopt;
        for (const Node& application :
             children({QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root")})) {
            for (const Node& frame : children(application)) {
                if (name(frame) != *title)
                    continue;
                int visited = 0;
                if (std::optional<Node> field = firstEditField(frame, 0, visited)) {
                    const QString text = textOf(*field);
                    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
                }
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

private:
    QDBusMessage call(const Node& node, const QString& interface, const QString& method, const QVariantList& arguments = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(node.service, node.path, interface, method);
        message.setArguments(arguments);
        return m_bus.call(message, QDBus::Block, kCallTimeoutMs);
    }

    QList<Node> children(const Node& node)
    {
        QList<Node> result;
        const QDBusMessage reply = call(node, kAccessible, QStringLiteral("GetChildren"));
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return result;
        const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString service;
            QDBusObjectPath path;
            list.beginStructure();
            list >> service >> path;
            list.endStructure();
            result.append({service, path.path()});
        }
        list.endArray();
        return result;
    }

    QVariant property(const Node& node, const QString& interface, const QString& key)
    {
        const QDBusMessage reply = call(node, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                        {interface, key});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return reply.arguments().first().value<QDBusVariant>().variant();
    }

    QString name(const Node& node) { return property(node, kAccessible, QStringLiteral("Name")).toString(); }

    bool isEditField(const Node& node)
    {
        const QDBusMessage role = call(node, kAccessible, QStringLiteral("GetRoleName"));
        if (role.type() != QDBusMessage::ReplyMessage || role.arguments().isEmpty())
            return false;
        const QString roleName = role.arguments().first().toString();
        if (roleName == QLatin1String("entry"))
            return true;
        if (roleName != QLatin1String("text"))
            return false;
        // A plain text object is an edit field only when it can be edited.
        const QDBusMessage state = call(node, kAccessible, QStringLiteral("GetState"));
        if (state.type() != QDBusMessage::ReplyMessage || state.arguments().isEmpty())
            return false;
        QList<uint> bits;
        state.arguments().first().value<QDBusArgument>() >> bits;
        return !bits.isEmpty() && (bits.first() & (1u << kStateEditable));
    }

    std::optional<Node> firstEditField(const Node& node, int depth, int& visited)
    {
        if (++visited > kMaxVisited || depth > kMaxDepth)
            return std::nullopt;
        if (depth > 0 && isEditField(node))
            return node;
        for (const Node& child : children(node))
            if (std::optional<Node> found = firstEditField(child, depth + 1, visited))
                return found;
        return std::nullopt;
    }

    QString textOf(const Node& node)
    {
        const QDBusMessage reply = call(node, QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("GetText"),
                                        {QVariant::fromValue(0), QVariant::fromValue(-1)});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return reply.arguments().first().toString();
    }

    QDBusConnection m_bus;
    QString m_name;
    TitleReader m_titles;
};

QString accessibilityBusAddress()
{
    const QString fromEnvironment = qEnvironmentVariable("AT_SPI_BUS_ADDRESS");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    // Never the bus library's autolaunch: asking must not start a bus.
    QString sessionAddress = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    const QString runtimeBus = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/bus");
    if (sessionAddress.isEmpty() && !qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && QFileInfo::exists(runtimeBus))
        sessionAddress = QStringLiteral("unix:path=") + runtimeBus;
    if (sessionAddress.isEmpty())
        return {};
    const QString sessionName = uniqueConnectionName();
    QString address;
    {
        QDBusConnection session = QDBusConnection::connectToBus(sessionAddress, sessionName);
        if (session.isConnected()) {
            const QDBusMessage reply = session.call(
                QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                               QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
                QDBus::Block, kCallTimeoutMs);
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                address = reply.arguments().first().toString();
        }
    }
    QDBusConnection::disconnectFromBus(sessionName);
    return address;
}

}  // namespace

std::unique_ptr<AccessibilityReader> openAccessibilityReader()
{
    const QString address = accessibilityBusAddress();
    if (address.isEmpty())
        return nullptr;
    const QString name = uniqueConnectionName();
    QDBusConnection bus = QDBusConnection::connectToBus(address, name);
    if (!bus.isConnected()) {
        QDBusConnection::disconnectFromBus(name);
        return nullptr;
    }
    return std::make_unique<AtSpiReader>(bus, name);
}

}  // namespace platform
