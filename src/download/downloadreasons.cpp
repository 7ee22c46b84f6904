#include "download/downloadreasons.h"

#include <QNetworkReply>

namespace {

QString causeOf(int code)
{
    switch (code) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("无法连接服务器");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("连接被服务器断开");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("找不到服务器，请检查网络");
    case QNetworkReply::TimeoutError:
        return QStringLiteral("连接超时");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("安全连接失败");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return QStringLiteral("网络连接中断");
    case QNetworkReply::TooManyRedirectsError:
        return QStringLiteral("下载地址跳转次数过多");
    case QNetworkReply::InsecureRedirectError:
        return QStringLiteral("下载地址跳转到了不安全的地址");
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::AuthenticationRequiredError:
        return QStringLiteral("服务器拒绝访问");
    case QNetworkReply::ContentNotFoundError:
        return QStringLiteral("服务器上没有这个文件");
    case QNetworkReply::UnknownContentError:
        return QStringLiteral("服务器的回答不是所需的文件");
    case QNetworkReply::InternalServerError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return QStringLiteral("服务器暂时不可用");
    default:
        break;
    }
    if (code >= QNetworkReply::ProxyConnectionRefusedError && code <= QNetworkReply::UnknownProxyError)
        return QStringLiteral("代理服务器出错");
    return QStringLiteral("网络错误");
}

} // namespace

QString DownloadReason::networkFailure(int code)
{
    return QStringLiteral("下载失败：%1（%2）").arg(code).arg(causeOf(code));
}
