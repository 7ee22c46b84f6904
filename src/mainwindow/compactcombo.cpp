#include <QAccessible>
#include <QAccessibleWidget>
#include <QAbstractItemView>
#include <QPointer>
#include <QTimer>
#include "compactcombo.h"

#include <QAbstractItemView>
#include <QCursor>
#include <QScreen>

#include <algorithm>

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
    if (!popup || popup == window())
        return;
    const QScreen *shown = screen();
    const QRect available = shown ? shown->availableGeometry() : QRect();
    const QRect frame = popup->geometry();
    const int below = mapToGlobal(QPoint(0, height())).y();
    int top = below;
    if (available.isValid() && below + frame.height() > available.bottom() + 1) {
        const int above = mapToGlobal(QPoint(0, 0)).y() - frame.height();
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

// Named by its own name ("Tessara 版本") with the chosen entry as its value; the toolkit's own
// interface names the list after its current entry on this system.
class CompactComboAccessible : public QAccessibleWidget
{
public:
    explicit CompactComboAccessible(QWidget *widget)
        : QAccessibleWidget(widget, QAccessible::ComboBox)
    {
    }

    QComboBox *combo() const { return static_cast<QComboBox *>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return combo()->currentText();
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return combo()->currentText();
        return QAccessibleWidget::text(t);
    }

    int childCount() const override { return combo()->view() ? 1 : 0; }
    QAccessibleInterface *child(int index) const override
    {
        return index == 0 && combo()->view() ? QAccessible::queryAccessibleInterface(combo()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child && child->object() == combo()->view() ? 0 : -1;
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
        QPointer<QComboBox> target = combo();
        QTimer::singleShot(0, target, [target] {
            if (target && target->isEnabled())
                target->showPopup();
        });
    }
};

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
    QAccessible::installFactory(compactComboAccessible);
}
