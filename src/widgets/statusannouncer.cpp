#include "statusannouncer.h"

#include <QAccessible>

StatusAnnouncer::StatusAnnouncer(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("statusAnnouncer"));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Shown, so that readers count it among the window's objects, but a pixel that paints nothing.
    setGeometry(0, 0, 1, 1);
}

void StatusAnnouncer::announce(const QString &text)
{
    if (text.isEmpty())
        return;
    last = text;
    setAccessibleName(text);
    // Windows readers speak the alert; the Linux bridge drops it, and Orca speaks a notification
    // that is shown.
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
    if (isVisible()) {
        QAccessibleEvent shown(this, QAccessible::ObjectShow);
        QAccessible::updateAccessibility(&shown);
    }
    emit announced(text);
}
