#include "addressbox.h"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

namespace {

// Invisible, and a place where a line may break: the path's separators get one each when the path
// is too wide for one line of the box, so that it wraps where a reader expects it to.
constexpr ushort BreakOpportunity = 0x200b;
// About the widest line the toolkit gives a box's text before it clips it.
constexpr int WidestLine = 420;

QString withBreaksAfterSeparators(const QString &target)
{
    QString broken;
    for (const QChar c : target) {
        broken += c;
        if (c == QLatin1Char('\\') || c == QLatin1Char('/'))
            broken += QChar(BreakOpportunity);
    }
    return broken;
}

// What is copied out of the box's text leaves the break opportunities behind, by keyboard and by the
// label's menu alike, so a path pasted into Explorer is the path.
class CleanCopy : public QObject
{
public:
    CleanCopy(QLabel *label, const std::function<bool(const QString &)> &copy)
        : QObject(label), label(label), copy(copy)
    {
        label->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != label)
            return false;
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->matches(QKeySequence::Copy)) {
            copySelection();
            return true;
        }
        if (event->type() == QEvent::ContextMenu) {
            QMenu menu(label);
            QAction *copyAction = menu.addAction(QStringLiteral("复制"), this, &CleanCopy::copySelection);
            copyAction->setEnabled(label->hasSelectedText());
            menu.addAction(QStringLiteral("全选"), this, [this] { label->setSelection(0, label->text().size()); });
            menu.exec(static_cast<QContextMenuEvent *>(event)->globalPos());
            return true;
        }
        return false;
    }

private:
    void copySelection()
    {
        if (label->hasSelectedText() && copy)
            copy(label->selectedText().remove(QChar(BreakOpportunity)).replace(QChar::ParagraphSeparator, QLatin1Char('\n')));
    }

    QLabel *label;
    std::function<bool(const QString &)> copy;
};

} // namespace

void showAddressBox(QWidget *parent, const QString &text, const QString &target,
                    const std::function<bool(const QString &)> &copy)
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("提示"), text + QLatin1Char('\n') + target,
                    QMessageBox::Ok, parent);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // A long path is shown whole: wrapped at its separators, not clipped at the box's edge.
    if (QFontMetrics(box.font()).horizontalAdvance(target) > WidestLine) {
        box.setText(text + QLatin1Char('\n') + withBreaksAfterSeparators(target));
        if (auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label")))
            new CleanCopy(label, copy);
    }
    QPushButton *copyButton = box.addButton(QStringLiteral("复制"), QMessageBox::ActionRole);
    box.setDefaultButton(QMessageBox::Ok);
    // Two buttons leave the toolkit no escape button of its own: Esc closes the box as OK does.
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
    // Copied, the box has done its part; had the copy failed, the text is still there to select.
    if (box.clickedButton() == copyButton && copy && !copy(target))
        QMessageBox::information(parent, QStringLiteral("提示"), QStringLiteral("复制失败，请手动选择并复制以上地址。"));
}
