/*
 * A combo box with fixed width hints, a list that opens below the field or above it where the
 * screen ends, and its own description for screen readers. That description has three levels: the
 * field owns one list, and the list owns one item per row, registered when first asked for. They
 * read the combo live instead of copying texts, so only the number of items has to follow the
 * rows. Once installAccessibility has run, Qt's factory lookup builds the top level for such a
 * combo.
 */
#include "compactcombo.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QCursor>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <vector>

CompactCombo::CompactCombo(QWidget *parent)
    : QComboBox(parent)
{
    connect(this, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] { tellReadersOfChoice(); });
}

void CompactCombo::tellReadersOfChoice()
{
    const QString now = currentText();
    // The index can change while the text stays the same, as between two rows with equal text;
    // readers are then told nothing.
    if (now == toldText)
        return;
    const QString before = toldText;
    // Kept up to date even with no reader active, so that the first removal sent after one starts
    // names the text that was really there.
    toldText = now;
    if (!QAccessible::isActive())
        return;
    // From "A" to "B", the removal of "A" at 0 goes out before the insertion of "B" at 0; a first
    // choice has nothing to remove, a cleared one nothing to insert.
    if (!before.isEmpty()) {
        QAccessibleTextRemoveEvent removed(this, 0, before);
        QAccessible::updateAccessibility(&removed);
    }
    if (!now.isEmpty()) {
        QAccessibleTextInsertEvent inserted(this, 0, now);
        QAccessible::updateAccessibility(&inserted);
    }
}

QSize CompactCombo::sizeHint() const
{
    QSize hint = QComboBox::sizeHint();
    hint.setWidth(120);
    return hint;
}

QSize CompactCombo::minimumSizeHint() const
{
    QSize hint = QComboBox::minimumSizeHint();
    hint.setWidth(60);
    return hint;
}

void CompactCombo::showPopup()
{
    QComboBox::showPopup();
    QWidget *popup = view() ? view()->window() : nullptr;
    // A list living in the combo's own window must not be positioned, since the move would shift
    // that whole window.
    if (!popup || popup == window())
        return;
    const QScreen *shown = screen();
    const QRect available = shown ? shown->availableGeometry() : QRect();
    const QRect frame = popup->geometry();
    const int below = mapToGlobal(QPoint(0, height())).y();
    int top = below;
    // QRect::bottom() is one less than top plus height, hence the + 1. With a screen area from 0
    // to 1040, a field at 1000 that is 30 high and a list of 200, 1030 + 200 passes 1040, so the
    // list goes to 1000 - 200 = 800.
    if (available.isValid() && below + frame.height() > available.bottom() + 1) {
        const int above = mapToGlobal(QPoint(0, 0)).y() - frame.height();
        // With no room above either, the list ends at the bottom edge, or starts at the top edge
        // when it is taller than the area: in the same 1040, a height of 1020 gives 20 and 1100
        // gives 0.
        top = above >= available.top() ? above : std::max(available.top(), available.bottom() + 1 - frame.height());
    }
    popup->move(frame.x(), top);
}

void CompactCombo::hidePopup()
{
    QComboBox::hidePopup();
    // The list had the mouse: no leave event came, and the hover look would stay on the field.
    setAttribute(Qt::WA_UnderMouse, rect().contains(mapFromGlobal(QCursor::pos())));
    update();
}

namespace {

class CompactComboAccessible;

// One version of the list, named as it shows; chosen when it is the current one.
class ComboItemAccessible : public QAccessibleInterface
{
public:
    ComboItemAccessible(QComboBox *combo, int row, QAccessibleInterface *list)
        : combo(combo), row(row), list(list)
    {
    }

    // The combo may be gone or its rows fewer before the list drops this item, so the row is
    // checked here before it is used.
    bool isValid() const override { return combo && row < combo->count(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return list->window(); }
    QAccessibleInterface *parent() const override { return list; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name && isValid() ? combo->itemText(row) : QString();
    }
    void setText(QAccessible::Text, const QString &) override {}
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.selectable = true;
        const bool current = isValid() && combo->currentIndex() == row;
        // The choice is told even while the list is closed; focus also needs the list open and
        // holding the keyboard.
        s.selected = current;
        s.invisible = !combo || !combo->view() || !combo->view()->isVisible();
        s.focused = current && !s.invisible && combo->view()->hasFocus();
        return s;
    }
    QRect rect() const override
    {
        if (!isValid() || !combo->view() || !combo->view()->isVisible())
            return QRect();
        QAbstractItemView *view = combo->view();
        // visualRect counts from the viewport, not from the view with its frame, so the viewport
        // maps it to the screen.
        const QRect local = view->visualRect(view->model()->index(row, combo->modelColumn(), view->rootIndex()));
        return QRect(view->viewport()->mapToGlobal(local.topLeft()), local.size());
    }

private:
    QPointer<QComboBox> combo;
    int row;
    QAccessibleInterface *list;
};

// The list that drops down: one item per version, whether it is shown or not.
class ComboListAccessible : public QAccessibleInterface
{
public:
    ComboListAccessible(QComboBox *combo, QAccessibleInterface *owner)
        : combo(combo), owner(owner)
    {
    }
    ~ComboListAccessible() override { resize(0); }

    bool isValid() const override { return combo; }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return owner->window(); }
    QAccessibleInterface *parent() const override { return owner; }
    QAccessibleInterface *child(int index) const override
    {
        resize(combo ? combo->count() : 0);
        return index >= 0 && index < int(items.size()) ? QAccessible::accessibleInterface(items.at(index)) : nullptr;
    }
    int childCount() const override
    {
        resize(combo ? combo->count() : 0);
        return int(items.size());
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        for (size_t i = 0; i < items.size(); ++i) {
            if (QAccessible::accessibleInterface(items.at(i)) == child)
                return int(i);
        }
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        // While the list is closed its items have empty rectangles, so no point hits one and the
        // answer is null.
        for (int i = 0; i < childCount(); ++i) {
            if (child(i)->rect().contains(x, y))
                return child(i);
        }
        return nullptr;
    }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name && combo ? combo->accessibleName() : QString();
    }
    void setText(QAccessible::Text, const QString &) override {}
    QAccessible::Role role() const override { return QAccessible::List; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.invisible = !combo || !combo->view() || !combo->view()->isVisible();
        return s;
    }
    QRect rect() const override
    {
        if (!combo || !combo->view() || !combo->view()->isVisible())
            return QRect();
        QWidget *view = combo->view();
        return QRect(view->mapToGlobal(QPoint(0, 0)), view->size());
    }

    // The item of a row, made when first asked for.
    QAccessibleInterface *item(int row) const { return row >= 0 && row < childCount() ? child(row) : nullptr; }

private:
    // One interface per row of the list as it is now; rows that went away are taken off the bus.
    void resize(int count) const
    {
        // Shrinks from the end, so the rows of the remaining items still equal their positions:
        // from 5 items to 3, rows 4 and 3 go; from 3 to 5, rows 3 and 4 are added.
        while (int(items.size()) > count) {
            QAccessible::deleteAccessibleInterface(items.back());
            items.pop_back();
        }
        auto *self = const_cast<ComboListAccessible *>(this);
        while (int(items.size()) < count)
            items.push_back(QAccessible::registerAccessibleInterface(
                new ComboItemAccessible(combo, int(items.size()), self)));
    }

    QPointer<QComboBox> combo;
    QAccessibleInterface *owner;
    mutable std::vector<QAccessible::Id> items;
};

// Named by its own name ("Tessara 版本"), with the chosen version as its value and its text, and
// the versions as the items of its list.
class CompactComboAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit CompactComboAccessible(QWidget *widget)
        : QAccessibleWidget(widget, QAccessible::ComboBox)
    {
    }
    // Deleting the list runs its destructor, which takes its items along; an id of 0 means the
    // list was never made.
    ~CompactComboAccessible() override
    {
        if (listId)
            QAccessible::deleteAccessibleInterface(listId);
    }

    QComboBox *combo() const { return static_cast<QComboBox *>(widget()); }

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        // The cast matters: with two base classes, the text interface lies at another address than
        // the object's start, and the caller reads the void pointer as exactly that type.
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return combo()->currentText();
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return combo()->currentText();
        return QAccessibleWidget::text(t);
    }

    int childCount() const override { return 1; }
    QAccessibleInterface *child(int index) const override { return index == 0 ? list() : nullptr; }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child && child == list() ? 0 : -1;
    }

    QAccessibleInterface *list() const
    {
        // Registered once and found by its id afterwards, so repeated questions get the same list
        // and indexOfChild can compare pointers.
        if (!listId) {
            auto *self = const_cast<CompactComboAccessible *>(this);
            listId = QAccessible::registerAccessibleInterface(new ComboListAccessible(combo(), self));
        }
        return QAccessible::accessibleInterface(listId);
    }

    QStringList actionNames() const override
    {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString &action) override
    {
        if (action != showMenuAction() && action != pressAction()) {
            QAccessibleWidget::doAction(action);
            return;
        }
        // Opening waits for the event loop, so the reader's call returns first; by then the combo
        // may be destroyed or disabled, which the guarded pointer and the check cover.
        QPointer<QComboBox> target = combo();
        QTimer::singleShot(0, target, [target] {
            if (target && target->isEnabled())
                target->showPopup();
        });
    }

    // The text is the chosen version, read only.
    void selection(int, int *start, int *end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override
    {
        const QString all = combo()->currentText();
        // Bounds outside the text are clamped, and a negative end means the end of the text: for
        // "2.10", 1 to -1 gives ".10", and 3 to 2 gives nothing.
        if (start < 0)
            start = 0;
        if (end < 0 || end > all.size())
            end = all.size();
        return start < end ? all.mid(start, end - start) : QString();
    }
    int characterCount() const override { return combo()->currentText().size(); }
    QRect characterRect(int) const override { return QRect(); }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int *start, int *end) const override
    {
        *start = *end = offset;
        return QString();
    }

private:
    mutable QAccessible::Id listId = 0;
};

// Qt asks with the class names up the inheritance chain; null passes the question on, so plain
// combo boxes keep Qt's own interface.
QAccessibleInterface *compactComboAccessible(const QString &className, QObject *object)
{
    // The list has no meta-object of its own: it comes as a QComboBox.
    if (className == QLatin1String("QComboBox") && dynamic_cast<CompactCombo *>(object))
        return new CompactComboAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

void CompactCombo::installAccessibility()
{
    // Qt keeps the interface once made for an object, so the factory has to be in place before a
    // reader first asks about a combo.
    QAccessible::installFactory(compactComboAccessible);
}
