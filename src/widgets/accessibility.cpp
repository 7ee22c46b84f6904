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
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTimer>

#include <vector>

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

// A link inside a box's text: named by what it shows, followed by a press as by a click.
class TextLinkAccessible : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    TextLinkAccessible(QLabel *label, QAccessibleInterface *text, const QString &shown, const QString &href)
        : label(label), textFace(text), shown(shown), href(href)
    {
    }

    bool isValid() const override { return label; }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return textFace->window(); }
    QAccessibleInterface *parent() const override { return textFace; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override { return t == QAccessible::Name ? shown : QString(); }
    void setText(QAccessible::Text, const QString &) override {}
    QAccessible::Role role() const override { return QAccessible::Link; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.invisible = !label || !label->isVisible();
        s.linked = true;
        return s;
    }
    QRect rect() const override { return textFace->rect(); }
    void *interface_cast(QAccessible::InterfaceType t) override
    {
        return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }
    void doAction(const QString &action) override
    {
        if (action != pressAction() || !label)
            return;
        // After the reader's call: what the link opens may raise a box with a loop of its own.
        QPointer<QLabel> target = label;
        const QString address = href;
        QTimer::singleShot(0, target, [target, address] {
            if (target)
                emit target->linkActivated(address);
        });
    }

private:
    QPointer<QLabel> label;
    QAccessibleInterface *textFace;
    QString shown;
    QString href;
};

// A box's text with links in it: read as text, its links as links inside it.
class TextWithLinksAccessible : public QAccessibleWidget
{
public:
    explicit TextWithLinksAccessible(QLabel *label)
        : QAccessibleWidget(label, QAccessible::StaticText)
    {
    }
    ~TextWithLinksAccessible() override
    {
        for (QAccessible::Id id : links)
            QAccessible::deleteAccessibleInterface(id);
    }

    QLabel *label() const { return static_cast<QLabel *>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return QTextDocumentFragment::fromHtml(label()->text()).toPlainText();
        return QAccessibleWidget::text(t);
    }
    int childCount() const override { return int(ensureLinks().size()); }
    QAccessibleInterface *child(int index) const override
    {
        const std::vector<QAccessible::Id> &ids = ensureLinks();
        return index >= 0 && index < int(ids.size()) ? QAccessible::accessibleInterface(ids.at(index)) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const std::vector<QAccessible::Id> &ids = ensureLinks();
        for (size_t i = 0; i < ids.size(); ++i) {
            if (QAccessible::accessibleInterface(ids.at(i)) == child)
                return int(i);
        }
        return -1;
    }

private:
    // The links of the text as it is when first asked for; a box's text does not change.
    const std::vector<QAccessible::Id> &ensureLinks() const
    {
        if (linksMade)
            return links;
        linksMade = true;
        QTextDocument document;
        document.setHtml(label()->text());
        auto *self = const_cast<TextWithLinksAccessible *>(this);
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                if (fragment.isValid() && fragment.charFormat().isAnchor() && !fragment.charFormat().anchorHref().isEmpty())
                    links.push_back(QAccessible::registerAccessibleInterface(new TextLinkAccessible(
                        label(), self, fragment.text(), fragment.charFormat().anchorHref())));
            }
        }
        return links;
    }

    mutable bool linksMade = false;
    mutable std::vector<QAccessible::Id> links;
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
    // A message box's text that holds a link.
    if (className == QLatin1String("QLabel") && object->objectName() == QLatin1String("qt_msgbox_label")
        && static_cast<QLabel *>(widget)->text().contains(QLatin1String("<a ")))
        return new TextWithLinksAccessible(static_cast<QLabel *>(widget));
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
