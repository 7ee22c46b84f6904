#include "transferstate.h"

void TransferState::downloadStarted()
{
    m_kind = Kind::Download;
    m_paused = false;
}

void TransferState::extractionStarted(const QString &target)
{
    m_kind = Kind::Extraction;
    m_paused = false;
    m_extractionTarget = target;
}

void TransferState::pausedChanged(bool paused)
{
    m_paused = paused;
}

void TransferState::ended(const QString &caption)
{
    m_kind = Kind::None;
    m_paused = false;
    if (!caption.isEmpty())
        m_lastCaption = caption;
}

std::optional<TransferState::OwedPaidPage> TransferState::takeOwedPaidPage()
{
    if (m_owed.isEmpty())
        return std::nullopt;
    return m_owed.takeFirst();
}
