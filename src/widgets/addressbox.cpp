#include "addressbox.h"


#include <QMessageBox>
#include <QPushButton>

void showAddressBox(QWidget *parent, const QString &text, const QString &target,
                    const std::function<bool(const QString &)> &copy)
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("提示"), text + QLatin1Char('\n') + target,
                    QMessageBox::Ok, parent);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QPushButton *copyButton = box.addButton(QStringLiteral("复制"), QMessageBox::ActionRole);
    box.setDefaultButton(QMessageBox::Ok);
    // Two buttons leave the toolkit no escape button of its own: Esc closes the box as OK does.
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
    // Copied, the box has done its part; had the copy failed, the text is still there to select.
    if (box.clickedButton() == copyButton && copy && !copy(target))
        QMessageBox::information(parent, QStringLiteral("提示"), QStringLiteral("复制失败，请手动选择并复制以上地址。"));
}
