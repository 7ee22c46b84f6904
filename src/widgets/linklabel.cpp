#include "linklabel.h"

#include "keyactivation.h"

#include <QKeyEvent>
#include <QRegularExpression>
#include <QTextDocumentFragment>

LinkLabel::LinkLabel(const QString &text, QWidget *parent)
    : QLabel(parent)
{
    // The text after construction: a text set while the label is still a plain label would have
    // the toolkit make its reader interface as a plain label's, and keep it.
    setText(text);
    // Links are followed by the mouse only: the toolkit's own keyboard links would be a second,
    // silent stop inside the label.
    setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
}

QString LinkLabel::plainText() const
{
    return QTextDocumentFragment::fromHtml(text()).toPlainText().trimmed();
}

void LinkLabel::activate()
{
    static const QRegularExpression href(QStringLiteral("href\\s*=\\s*['\"]([^'\"]*)['\"]"));
    const QRegularExpressionMatch match = href.match(text());
    emit linkActivated(match.hasMatch() ? match.captured(1) : QString());
}

void LinkLabel::keyPressEvent(QKeyEvent *event)
{
    if (!isActivationKey(event)) {
        QLabel::keyPressEvent(event);
        return;
    }
    if (!event->isAutoRepeat())
        activate();
    event->accept();
}
