#include "accessibility.h"

#include "linklabel.h"
#include "sidebutton.h"
#include "statusannouncer.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTimer>

namespace {

bool isIdeograph(QChar c)
{
    return (c.unicode() >= 0x3400 && c.unicode() <= 0x9FFF) || (c.unicode() >= 0xF900 && c.unicode() <= 0xFAFF);
}

// "立 即 激 活 ￥169" -> "立即激活 ￥169": a space between two ideographs is there for the eye.
QString readable(const QString &text)
{
    const QString simple = text.simplified();
    QString out;
    for (int i = 0; i < simple.size(); ++i) {
        if (simple.at(i) == QLatin1Char(' ') && i > 0 && i + 1 < simple.size() && isIdeograph(simple.at(i - 1))
            && isIdeograph(simple.at(i + 1)))
            continue;
        out += simple.at(i);
    }
    return out;
}

// A control that is pressed rather than typed into, named by its own accessible name or its labels.
class PressableAccessible : public QAccessibleWidget
{
public:
    explicit PressableAccessible(QWidget *widget)
        : QAccessibleWidget(widget, QAccessible::Button)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return captionOfLabels(widget());
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.focusable = (widget()->focusPolicy() & Qt::TabFocus) != 0;
        s.focused = widget()->hasFocus();
        return s;
    }

    QStringList actionNames() const override
    {
        if (!pressDoesSomething())
            return QAccessibleWidget::actionNames();
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString &action) override
    {
        if (action != pressAction() || !pressDoesSomething()) {
            QAccessibleWidget::doAction(action);
            return;
        }
        if (!widget()->isEnabled())
            return;
        // After the reader's call has been answered: a press may open a modal box, whose own loop
        // would hold the answer back until the box closes.
        QPointer<QWidget> target = widget();
        QTimer::singleShot(0, target, [target] {
            if (!target || !target->isEnabled())
                return;
            if (auto *button = qobject_cast<QAbstractButton *>(target))
                button->click();
            else if (auto *side = qobject_cast<SideButton *>(target))
                side->activate();
            else if (auto *link = qobject_cast<LinkLabel *>(target))
                link->activate();
        });
    }

private:
    // A side button that only shows its card while focused or hovered offers no press.
    bool pressDoesSomething() const
    {
        auto *side = qobject_cast<SideButton *>(widget());
        return !side || bool(side->onClicked);
    }
};

// The window's spoken status: a notification named after its last announcement.
class AnnouncerAccessible : public QAccessibleWidget
{
public:
    explicit AnnouncerAccessible(QWidget *widget)
        : QAccessibleWidget(widget, QAccessible::Notification)
    {
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.focusable = false;
        return s;
    }
};

// A text link: named by what it shows, followed by a press.
class LinkAccessible : public PressableAccessible
{
public:
    explicit LinkAccessible(QWidget *widget)
        : PressableAccessible(widget)
    {
    }

    QAccessible::Role role() const override { return QAccessible::Link; }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return static_cast<LinkLabel *>(widget())->plainText();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface *programAccessible(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    if (className == QLatin1String("SideButton"))
        return new PressableAccessible(widget);
    if (className == QLatin1String("LinkLabel"))
        return new LinkAccessible(widget);
    if (className == QLatin1String("StatusAnnouncer"))
        return new AnnouncerAccessible(widget);
    // A plain top-level window is a frame to a reader, not an anonymous filler.
    if (className == QLatin1String("QWidget") && widget->isWindow())
        return new QAccessibleWidget(widget, QAccessible::Window);
    return nullptr;
}

// Names the control after its labels again whenever they change: a label given a new text is
// repainted, one shown or hidden tells its parent.
class LabelNamer : public QObject
{
public:
    explicit LabelNamer(QWidget *control)
        : QObject(control), control(control)
    {
        control->installEventFilter(this);
        for (QLabel *label : control->findChildren<QLabel *>())
            label->installEventFilter(this);
        rename(control);
    }

    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::LayoutRequest:
        case QEvent::Show:
        case QEvent::ShowToParent:
        case QEvent::HideToParent:
        case QEvent::Paint:
            rename(control);
            break;
        default:
            break;
        }
        return false;
    }

private:
    QWidget *control;

    static void rename(QWidget *control)
    {
        const QString name = captionOfLabels(control);
        if (control->accessibleName() != name)
            control->setAccessibleName(name);
    }
};

} // namespace

QString readableCaption(const QString &caption)
{
    return readable(caption);
}

void installProgramAccessibility()
{
    // Qt keeps each factory once.
    QAccessible::installFactory(programAccessible);
}

void nameAfterItsLabels(QWidget *control)
{
    for (QObject *child : control->children()) {
        if (dynamic_cast<LabelNamer *>(child))
            return;
    }
    new LabelNamer(control);
}

QString captionOfLabels(const QWidget *widget)
{
    QStringList parts;
    for (const QLabel *label : widget->findChildren<QLabel *>()) {
        if (label->isHidden() || label->text().isEmpty())
            continue;
        const QString plain = Qt::mightBeRichText(label->text())
                                  ? QTextDocumentFragment::fromHtml(label->text()).toPlainText()
                                  : label->text();
        if (!plain.trimmed().isEmpty())
            parts << plain;
    }
    return readable(parts.join(QLatin1Char(' ')));
}
