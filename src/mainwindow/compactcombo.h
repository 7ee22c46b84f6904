#pragma once

#include <QComboBox>

// A version list whose long entries never widen the page: its hints ask for little width. Its list
// drops down below it, like a drop-down list, and goes above it only where the screen ends.
class CompactCombo : public QComboBox
{
public:
    explicit CompactCombo(QWidget *parent = nullptr);

    // How a reader sees every such list; before the first one is made.
    static void installAccessibility();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void showPopup() override;
    void hidePopup() override;
    // Readers are told the version now chosen as the new text of the list; also after a choice
    // made with the list's signals blocked. Nothing when it is what they were told last.
    void tellReadersOfChoice();

private:
    QString toldText;
};
