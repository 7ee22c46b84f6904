/*
 * Tracks whether a download, an extraction or nothing runs, and files the button caption of a
 * finished transfer under the address given at its start, while owed paid pages leave in the order
 * they came.
 */
#include "transferstate.h"

void TransferState::downloadStarted(const QString &subject)
{
    m_kind = Kind::Download;
    m_paused = false;
    m_subject = subject;
}

void TransferState::extractionStarted(const QString &target, const QString &subject)
{
    m_kind = Kind::Extraction;
    m_paused = false;
    m_extractionTarget = target;
    m_subject = subject;
}

QString TransferState::lastCaptionFor(const QString &subject) const
{
    return subject == m_captionSubject ? m_lastCaption : QStringLiteral("点 击 下 载");
}

void TransferState::pausedChanged(bool paused)
{
    m_paused = paused;
}

void TransferState::ended(const QString &caption)
{
    m_kind = Kind::None;
    m_paused = false;
    // An end without a caption leaves the older caption and its address untouched.
    if (!caption.isEmpty()) {
        m_lastCaption = caption;
        m_captionSubject = m_subject;
    }
}

std::optional<TransferState::OwedPaidPage> TransferState::takeOwedPaidPage()
{
    if (m_owed.isEmpty())
        return std::nullopt;
    return m_owed.takeFirst();
}
