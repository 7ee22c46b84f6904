#include "focusring.h"

#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

QString ringRule(const QWidget *control, const QString &colour)
{
    // A link is marked by a light field behind it, which leaves its size and the page's layout as they are.
    if (qobject_cast<const QLabel *>(control))
        return QStringLiteral("QLabel:focus{background:#EAF3FB;border-radius:3px;}");
    const char *selector = nullptr;
    if (qobject_cast<const QPushButton *>(control))
        selector = "QPushButton";
    else if (qobject_cast<const QLineEdit *>(control))
        selector = "QLineEdit";
    else if (qobject_cast<const QComboBox *>(control))
        selector = "QComboBox";
    if (!selector)
        return QString();
    // The ring replaces the style's own focus mark, a tinted box inside the control.
    return QStringLiteral("%1:focus{border:2px solid %2;outline:none;}").arg(QLatin1String(selector), colour);
}

void appendRule(QWidget *control, const QString &rule)
{
    QString sheet = control->styleSheet();
    if (sheet.endsWith(rule))
        return;
    // Bare declarations cannot stand beside rules: they become the rule of the control's own class.
    if (!sheet.trimmed().isEmpty() && !sheet.contains(QLatin1Char('{')))
        sheet = QStringLiteral("%1{%2}").arg(QLatin1String(control->metaObject()->className()), sheet);
    control->setStyleSheet(sheet + rule);
}

// Puts the ring back when the owner gives the control a new style sheet (a selected tab, say).
class RingKeeper : public QObject
{
public:
    RingKeeper(QWidget *control, const QString &rule)
        : QObject(control), rule(rule)
    {
        control->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::StyleChange)
            appendRule(static_cast<QWidget *>(watched), rule);
        return false;
    }

private:
    QString rule;
};

} // namespace

void addFocusRing(QWidget *control, const QString &colour)
{
    const QString rule = ringRule(control, colour);
    if (rule.isEmpty())
        return;
    for (QObject *child : control->children()) {
        if (dynamic_cast<RingKeeper *>(child))
            return;
    }
    appendRule(control, rule);
    new RingKeeper(control, rule);
}
