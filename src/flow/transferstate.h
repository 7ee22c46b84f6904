#pragma once

#include "api/apiclient.h"

#include <QString>
#include <QVector>

#include <optional>

// The download or extraction running, what the download button said after the last one ended,
// and the paid pages owed: a confirmed payment never takes a running transfer over, and every
// page owed is shown, in the order owed, the first once the transfer ends.
class TransferState
{
public:
    enum class Kind { None, Download, Extraction };
    struct OwedPaidPage
    {
        ApiClient::PaidOrderInfo order;
        int productId = 0; // the version it was bought as, when this run made the order
    };

    Kind kind() const { return m_kind; }
    bool running() const { return m_kind != Kind::None; }
    bool paused() const { return m_paused; }
    QString extractionTarget() const { return m_extractionTarget; }
    // For the download address of an order: "点 击 下 载" before its first transfer, then
    // "打 开 文 件" or "重新下载" as its last one ended; one order's end never captions another's.
    QString lastCaptionFor(const QString &subject) const;

    // subject: the download address of the order whose file is transferred.
    void downloadStarted(const QString &subject = QString());
    void extractionStarted(const QString &target, const QString &subject = QString());
    void pausedChanged(bool paused);
    void ended(const QString &caption = QString());
    void owePaidPage(const OwedPaidPage &owed) { m_owed.append(owed); }
    bool owesPaidPage() const { return !m_owed.isEmpty(); }
    // The first page owed, no longer owed; none when none is.
    std::optional<OwedPaidPage> takeOwedPaidPage();

private:
    Kind m_kind = Kind::None;
    bool m_paused = false;
    QString m_extractionTarget;
    QString m_lastCaption = QStringLiteral("点 击 下 载");
    QString m_subject;
    QString m_captionSubject;
    QVector<OwedPaidPage> m_owed;
};
