#pragma once

#include "base/errors.h"
#include "base/future.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

#include <chrono>
#include <memory>

namespace monitor {

struct HttpResponse {
    int status = 0;
    QByteArray body;
};

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// The model server's answers are short texts; a longer body fails the request.
inline constexpr qsizetype kMaxModelAnswerBytes = 4 << 20;

// The HTTP client that talks to the local model server: plain HTTP on the
// loopback address, never through a proxy, never following redirects. A
// request fails (base::Error, base::TimeoutError for the limits) when the
// connection is not made within the connection limit, when no data arrives
// for the response limit, on a transport error, or for a body longer than
// kMaxModelAnswerBytes; any status with its body is a response. Copies share one client; closing any of them aborts every
// open request of all and refuses new ones. UI thread only.
class ModelHttpClient {
public:
    explicit ModelHttpClient(std::chrono::milliseconds connectTimeout,
                             std::chrono::milliseconds responseTimeout = std::chrono::seconds(90));

    base::Future<HttpResponse> get(const QUrl& url, const HttpHeaders& headers = {}) const;
    base::Future<HttpResponse> post(const QUrl& url, const HttpHeaders& headers, const QByteArray& body) const;

    void close() const;
    bool isClosed() const;

private:
    base::Future<HttpResponse> send(const QByteArray& method, const QUrl& url, const HttpHeaders& headers,
                                    const QByteArray& body) const;

    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

}  // namespace monitor
