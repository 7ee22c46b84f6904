#pragma once

#include "flow/pageviews.h"
#include "widgets/focuskeepingpage.h"
#include "widgets/progresspanel.h"

#include <QList>
#include <QString>

class LinkLabel;

class QLabel;
class QPushButton;

// The paid page: the order that was paid or taken up again, its download button and the
// progress of its transfer, its number to copy, the tutorial, my orders and the way back.
class PaidPage : public FocusKeepingPage
{
    Q_OBJECT

public:
    explicit PaidPage(QWidget *parent);

    void render(const PaidView &view);
    // The order number as shown; "--" while none is known.
    QString orderSn() const;
    // The copy link says "（已复制）" for two seconds.
    void showCopied();

    // The transfer's progress in place of the installation notes, so that the page fits with it.
    void showProgress(ProgressPanel::Mode mode);
    void hideProgress();
    ProgressPanel *progressPanel() const { return panel; }

    // The page's controls in Tab order, top to bottom.
    QList<QWidget *> tabStops() const;

signals:
    void downloadClicked();
    void openFolderClicked();
    void copyClicked();
    void tutorialClicked();
    void faqClicked();
    void myOrdersClicked();
    void backClicked();
    void pauseClicked();

private:
    void foldNotes(bool folded);
    void setUpKeyboardAccess();

    QPushButton *downloadButton = nullptr;
    QPushButton *folderButton = nullptr;
    ProgressPanel *panel = nullptr;
    QLabel *orderSnLabel = nullptr;
    LinkLabel *copyLink = nullptr;
    QLabel *orderProductLabel = nullptr;
    QWidget *notesBox = nullptr; // folded while a transfer shows its progress
    QPushButton *tutorialButton = nullptr;
    LinkLabel *faqLink = nullptr;
    QPushButton *ordersButton = nullptr;
    QPushButton *backButton = nullptr;
};
