#include "evidence/relay_client.h"

#include "base/json.h"
#include "base/loop.h"
#include "base/time_text.h"
#include "evidence/relay_client_proxy.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <algorithm>

namespace evidence {
namespace {

// Chooses the proxy of each request. Qt may ask from its network thread, so
// the chooser must not touch loop-thread state.
class ChoosingProxyFactory final : public QNetworkProxyFactory {
public:
    explicit ChoosingProxyFactory(RelayClient::ProxyChooser choose)
        : m_choose(std::move(choose))
    {
    }

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override
    {
        const QString choice = m_choose(query.url());
        if (!choice.startsWith(QStringLiteral("PROXY ")))
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        const QString target = choice.mid(6).trimmed();
        const qsizetype colon = target.lastIndexOf(u':');
        bool validPort = false;
        const uint port = colon > 0 ? target.mid(colon + 1).toUInt(&validPort) : 0;
        QString host = colon > 0 ? target.left(colon) : target;
        if (host.startsWith(u'[') && host.endsWith(u']'))
            host = host.mid(1, host.size() - 2);
        if (!validPort || port == 0 || port > 65535 || host.isEmpty())
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        return {QNetworkProxy(QNetworkProxy::HttpProxy, host, static_cast<quint16>(port))};
    }

private:
    RelayClient::ProxyChooser m_choose;
};

bool isHeaderSafe(QStringView text)
{
    return std::none_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

// encodeURIComponent: everything but letters, digits and -_.!~*'() is escaped.
QString encodeUriComponent(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!*'()")));
}

}  // namespace

struct RelayClient::Impl {
    struct Request {
        QPointer<QNetworkReply> reply;
        base::Completer<QByteArray> done;
        std::chrono::milliseconds timeout{};
        base::TimerId timer = 0;
        bool timedOut = false;
        bool closed = false;
        bool tooLarge = false;
        QUrl address;
    };

    explicit Impl(ProxyChooser chooseProxy)
    {
        manager.setProxyFactory(new ChoosingProxyFactory(std::move(chooseProxy)));
        manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        manager.setAutoDeleteReplies(false);
    }

    void restartTimer(const std::shared_ptr<Request>& request, std::chrono::milliseconds limit)
    {
        base::Loop& loop = base::currentLoop();
        if (request->timer != 0)
            loop.cancelTimer(request->timer);
        std::weak_ptr<Request> weak = request;
        request->timer = loop.startTimer(limit, [weak] {
            const std::shared_ptr<Request> request = weak.lock();
            if (!request || !request->reply)
                return;
            request->timer = 0;
            request->timedOut = true;
            request->reply->abort();
        });
    }

    void finish(const std::shared_ptr<Request>& request)
    {
        inFlight.erase(std::remove(inFlight.begin(), inFlight.end(), request), inFlight.end());
        QNetworkReply* reply = request->reply;
        if (!reply || request->done.isCompleted())
            return;
        reply->deleteLater();
        // A client closed after the loop has gone (at exit) has no one left to tell.
        if (!base::hasCurrentLoop())
            return;
        if (request->timer != 0) {
            base::currentLoop().cancelTimer(request->timer);
            request->timer = 0;
        }
        if (request->closed) {
            request->done.fail(base::Error(QStringLiteral("中转连接已关闭")));
            return;
        }
        if (request->tooLarge) {
            request->done.fail(base::Error(QStringLiteral("中转连接失败：the answer is larger than %1 bytes")
                                               .arg(kMaxRelayAnswerBytes)));
            return;
        }
        if (request->timedOut) {
            request->done.fail(base::TimeoutError(QStringLiteral("中转请求超时：") + addressForMessages(request->address)));
            return;
        }
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid()) {
            const int code = status.toInt();
            if (code < 200 || code > 299) {
                request->done.fail(RelayStatusError(code, request->address));
                return;
            }
            if (reply->error() == QNetworkReply::NoError) {
                request->done.complete(reply->readAll());
                return;
            }
        }
        // Qt's text may quote the whole address.
        QString reason = reply->errorString();
        for (const QString& form : {request->address.toString(), request->address.toString(QUrl::FullyEncoded),
                                    request->address.toDisplayString()}) {
            if (!form.isEmpty())
                reason.replace(form, addressForMessages(request->address));
        }
        request->done.fail(RelayUnreachableError(QStringLiteral("中转连接失败：") + reason));
    }

    QNetworkAccessManager manager;
    std::vector<std::shared_ptr<Request>> inFlight;
};

bool isAllowedRelayUrl(const QString& text)
{
    return isAllowedRelayAddress(QUrl(text.trimmed(), QUrl::StrictMode));
}

bool isAllowedRelayAddress(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    const QString host = url.host().toLower();
    if (scheme == QStringLiteral("https"))
        return true;
    return scheme == QStringLiteral("http") && (host == QStringLiteral("127.0.0.1") || host == QStringLiteral("localhost"));
}

RelayFailure classifyRelayFailure(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const RelayStatusError& error) {
        // Only a 4xx answer refuses the item itself; 408 and 429 ask to come back later.
        const int status = error.status();
        const bool refused = status >= 400 && status <= 499 && status != 408 && status != 429;
        return refused ? RelayFailure::Refused : RelayFailure::Transient;
    } catch (const RelayUnreachableError&) {
        return RelayFailure::Transient;
    } catch (const base::TimeoutError&) {
        return RelayFailure::Transient;
    } catch (...) {
        return RelayFailure::Local;
    }
}

QString addressForMessages(const QUrl& address)
{
    return address.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

RelayStatusError::RelayStatusError(int status, QUrl address)
    : base::Error(QStringLiteral("中转返回 ") + QString::number(status))
    , m_status(status)
    , m_address(std::move(address))
{
}

base::Json relayProgressJson(const RelayProgress& progress)
{
    base::Json body = base::Json::object();
    body["run"] = base::toJson(progress.run);
    body["seq"] = progress.seq;
    body["head"] = base::toJson(progress.head);
    body["t"] = base::toJson(progress.t);
    if (progress.end)
        body["end"] = true;
    if (progress.seal)
        body["seal"] = base::toJson(*progress.seal);
    return body;
}

RelayClient::RelayClient(const QString& relayUrl, QString sessionId, ProxyChooser chooseProxy)
    : m_base(relayUrl.trimmed())
    , m_sessionId(std::move(sessionId))
{
    if (!chooseProxy)
        chooseProxy = [](const QUrl& address) { return findRelayProxy(address); };
    m_impl = std::make_unique<Impl>(std::move(chooseProxy));
    if (!m_base.path().endsWith(u'/'))
        m_base.setPath(m_base.path() + u'/');
}

RelayClient::~RelayClient()
{
    closeRelayClient();
}

QUrl RelayClient::relaySessionUrl(const QString& path) const
{
    return m_base.resolved(QUrl(QStringLiteral("v1/sessions/") + m_sessionId + u'/' + path));
}

base::Future<QByteArray> RelayClient::relayRequest(QByteArray method, QUrl address, QByteArray body,
                                                   QByteArray contentType, QString token, Headers headers,
                                                   std::chrono::milliseconds timeout)
{
    const auto refuse = [](auto error) {
        return base::Future<QByteArray>::failed(std::make_exception_ptr(std::move(error)));
    };
    if (m_closed)
        return refuse(base::StateError(QStringLiteral("中转连接已关闭")));
    // The token travels in the clear over anything but https or loopback.
    if (!isAllowedRelayAddress(address))
        return refuse(base::FormatError(QStringLiteral("中转地址不被允许：") + addressForMessages(address)));
    if (!isHeaderSafe(token))
        return refuse(base::FormatError(QStringLiteral("中转写入令牌无效")));
    for (const auto& [name, value] : headers) {
        if (!isHeaderSafe(QString::fromLatin1(name)) || !isHeaderSafe(QString::fromUtf8(value)))
            return refuse(base::FormatError(QStringLiteral("中转请求头无效")));
    }

    QNetworkRequest request(address);
    request.setRawHeader("authorization", "Bearer " + token.toUtf8());
    request.setRawHeader("content-type", contentType);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);

    auto pending = std::make_shared<Impl::Request>();
    pending->timeout = timeout;
    pending->address = address;
    QNetworkReply* reply = m_impl->manager.sendCustomRequest(request, method, body);
    pending->reply = reply;
    m_impl->inFlight.push_back(pending);
    Impl* impl = m_impl.get();
    std::weak_ptr<Impl::Request> weak = pending;
    // The first sign of a connection ends the opening limit; from then on
    // every sign of progress restarts the request's own limit.
    const auto activity = [impl, weak] {
        if (const std::shared_ptr<Impl::Request> request = weak.lock(); request && !request->done.isCompleted())
            impl->restartTimer(request, request->timeout);
    };
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [activity](qint64 sent, qint64) {
        if (sent > 0)
            activity();
    });
    QObject::connect(reply, &QNetworkReply::requestSent, reply, activity);
    QObject::connect(reply, &QNetworkReply::encrypted, reply, activity);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, activity);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [activity, weak] {
        const std::shared_ptr<Impl::Request> request = weak.lock();
        if (request && request->reply && request->reply->bytesAvailable() > kMaxRelayAnswerBytes) {
            request->tooLarge = true;
            request->reply->abort();
            return;
        }
        activity();
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [impl, weak] {
        if (const std::shared_ptr<Impl::Request> request = weak.lock())
            impl->finish(request);
    });
    m_impl->restartTimer(pending, std::min<std::chrono::milliseconds>(kRelayOpenLimit, timeout));
    return pending->done.future();
}

base::Future<QByteArray> RelayClient::sendProgress(QString token, RelayProgress progress)
{
    return relayRequest("POST", relaySessionUrl(QStringLiteral("fingerprints")),
                        base::compactJsonBytes(relayProgressJson(progress)), "application/json; charset=utf-8",
                        std::move(token));
}

base::Future<QByteArray> RelayClient::postRelayItem(QString token, QString runName, QByteArray body)
{
    return relayRequest("POST", relaySessionUrl(QStringLiteral("items")), std::move(body),
                        "application/octet-stream", std::move(token), {{"X-Run", runName.toUtf8()}});
}

base::Future<QByteArray> RelayClient::uploadPackageChunk(QString token, QByteArray bytes, std::int64_t chunkCount,
                                                         std::int64_t index, QString packageId,
                                                         QString packageSha256)
{
    const QString path = QStringLiteral("packages/") + encodeUriComponent(packageId) + u'/' + QString::number(index);
    return relayRequest("PUT", relaySessionUrl(path), std::move(bytes), "application/octet-stream",
                        std::move(token),
                        {{"X-Chunks", QByteArray::number(static_cast<qlonglong>(chunkCount))},
                         {"X-Sha256", packageSha256.toLatin1()}},
                        kRelayChunkLimit);
}

void RelayClient::closeRelayClient() noexcept
{
    m_closed = true;
    const std::vector<std::shared_ptr<Impl::Request>> requests = std::move(m_impl->inFlight);
    m_impl->inFlight.clear();
    for (const std::shared_ptr<Impl::Request>& request : requests) {
        request->closed = true;
        if (request->reply)
            request->reply->abort();
        m_impl->finish(request);
    }
}

bool isRelayDeliveryAllowed(const session::SessionDescriptor& descriptor)
{
    return descriptor.relayUrl && descriptor.relayWriteToken && isAllowedRelayUrl(*descriptor.relayUrl);
}

RelayRunContext makeRelayRunContext(const session::SessionDescriptor& descriptor, const QString& runFolder,
                                    const session::CandidateIdentity& candidate, const QString& runsFolder,
                                    RelayClient::ProxyChooser chooseProxy)
{
    RelayRunContext context;
    context.descriptor = descriptor;
    context.runName = QFileInfo(QDir::cleanPath(runFolder)).fileName();
    context.candidate = candidate;
    context.runsFolder = runsFolder;
    context.client = std::make_shared<RelayClient>(descriptor.relayUrl.value_or(QString()), descriptor.sessionId,
                                                   std::move(chooseProxy));
    return context;
}

base::Future<QByteArray> postRelayProgress(const RelayRunContext& context, std::int64_t seq, QString head,
                                           std::optional<QString> seal, bool end)
{
    RelayProgress progress;
    progress.run = context.runName;
    progress.seq = seq;
    progress.head = std::move(head);
    progress.t = base::utcTimeText(base::currentLoop().wallNow());
    progress.end = end;
    progress.seal = std::move(seal);
    return context.client->sendProgress(context.writeToken(), std::move(progress));
}

}  // namespace evidence
