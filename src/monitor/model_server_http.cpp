#include "monitor/model_server_http.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <vector>

namespace monitor {

struct ModelHttpClient::Shared {
    std::chrono::milliseconds connectTimeout;
    std::chrono::milliseconds responseTimeout;
    std::unique_ptr<QNetworkAccessManager> manager;
    std::vector<QPointer<QNetworkReply>> open;
    bool closed = false;

    ~Shared() { abortAll(); }

    void abortAll()
    {
        std::vector<QPointer<QNetworkReply>> replies = std::move(open);
        open.clear();
        for (const QPointer<QNetworkReply>& reply : replies) {
            if (reply)
                reply->abort();
        }
    }
};

namespace {

QString seconds(std::chrono::milliseconds duration)
{
    return QString::number(double(duration.count()) / 1000.0);
}

}  // namespace

ModelHttpClient::ModelHttpClient(std::chrono::milliseconds connectTimeout, std::chrono::milliseconds responseTimeout)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->connectTimeout = connectTimeout;
    m_shared->responseTimeout = responseTimeout;
    m_shared->manager = std::make_unique<QNetworkAccessManager>();
    m_shared->manager->setProxy(QNetworkProxy::NoProxy);
    m_shared->manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

void ModelHttpClient::close() const
{
    m_shared->closed = true;
    m_shared->abortAll();
}

bool ModelHttpClient::isClosed() const
{
    return m_shared->closed;
}

base::Future<HttpResponse> ModelHttpClient::get(const QUrl& url, const HttpHeaders& headers) const
{
    return send("GET", url, headers, QByteArray());
}

base::Future<HttpResponse> ModelHttpClient::post(const QUrl& url, const HttpHeaders& headers, const QByteArray& body) const
{
    return send("POST", url, headers, body);
}

base::Future<HttpResponse> ModelHttpClient::send(const QByteArray& method, const QUrl& url, const HttpHeaders& headers,
                                                 const QByteArray& body) const
{
    const std::shared_ptr<Shared>& shared = m_shared;
    base::Completer<HttpResponse> completer;
    if (shared->closed) {
        completer.fail(base::Error(QStringLiteral("the model service client is closed")));
        return completer.future();
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // No data for this long, while waiting for the answer or within it, ends the request.
    request.setTransferTimeout(static_cast<int>(shared->responseTimeout.count()));
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    QNetworkReply* reply = method == "GET" ? shared->manager->get(request)
                                           : shared->manager->sendCustomRequest(request, method, body);
    shared->open.push_back(reply);

    // Until the request has gone out, the connection limit applies.
    auto* connecting = new QTimer(reply);
    connecting->setSingleShot(true);
    QObject::connect(reply, &QNetworkReply::requestSent, connecting, &QTimer::stop);
    QObject::connect(connecting, &QTimer::timeout, reply, [reply] {
        reply->setProperty("vqConnectTimedOut", true);
        reply->abort();
    });
    connecting->start(shared->connectTimeout);

    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply] {
        if (reply->bytesAvailable() > kMaxModelAnswerBytes) {
            reply->setProperty("vqTooLarge", true);
            reply->abort();
        }
    });

    const std::weak_ptr<ModelHttpClient::Shared> owner = shared;
    const std::chrono::milliseconds connectTimeout = shared->connectTimeout;
    const std::chrono::milliseconds responseTimeout = shared->responseTimeout;
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, completer, owner, connectTimeout, responseTimeout] {
        reply->deleteLater();
        if (const auto shared = owner.lock())
            std::erase_if(shared->open, [reply](const QPointer<QNetworkReply>& open) { return open == reply || !open; });
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const QNetworkReply::NetworkError error = reply->error();
        if (status.isValid() && error != QNetworkReply::OperationCanceledError) {
            completer.complete(HttpResponse{status.toInt(), reply->readAll()});
            return;
        }
        if (reply->property("vqTooLarge").toBool()) {
            completer.fail(base::Error(
                QStringLiteral("the model service's answer is larger than %1 bytes").arg(kMaxModelAnswerBytes)));
        } else if (reply->property("vqConnectTimedOut").toBool()) {
            completer.fail(base::TimeoutError(QStringLiteral("the model service did not accept a connection within %1 s")
                                                  .arg(seconds(connectTimeout))));
        } else if (const auto shared = owner.lock(); !shared || shared->closed) {
            completer.fail(base::Error(QStringLiteral("the model service request was aborted")));
        } else if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError) {
            completer.fail(base::TimeoutError(QStringLiteral("the model service sent nothing for %1 s")
                                                  .arg(seconds(responseTimeout))));
        } else {
            completer.fail(base::Error(QStringLiteral("the model service request failed: ") + reply->errorString()));
        }
    });
    return completer.future();
}

}  // namespace monitor
