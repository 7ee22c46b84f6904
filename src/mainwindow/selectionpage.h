#pragma once

#include "flow/pageviews.h"
#include "widgets/focuskeepingpage.h"
#include "widgets/progresspanel.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class CompactCombo;
class ReturningCard;
class WaitingDots;
struct VersionRequirement;

class QLabel;
class QLineEdit;
class QPushButton;

// The product selection page: the versions with their requirements, the returning-customer card,
// the save folder, the phone number and the main button, and the progress of a transfer.
class SelectionPage : public FocusKeepingPage
{
    Q_OBJECT

public:
    // Why this machine may not run a version of that requirement row; empty when it can.
    using IncompatibilityCheck = std::function<QStringList(const VersionRequirement &)>;

    SelectionPage(IncompatibilityCheck incompatibility, QWidget *parent);

    void render(const SelectionView &view);

    QString savePath() const;
    // As if typed: the field's edit is reported.
    void setSavePath(const QString &path);
    void setPhone(const QString &phone);
    void focusPhone();
    // The retry button goes with the banner; its focus would pass to the save field, text selected.
    bool retryHasFocus() const;
    void focusVersionsIfRetryWent();
    // The main button when it takes a click: where the focus goes back to on this page.
    QWidget *returnFocusTarget() const;

    // The transfer's progress in place of the selling points, so that the page fits with it.
    void showProgress(ProgressPanel::Mode mode);
    void hideProgress();
    ProgressPanel *progressPanel() const { return panel; }

    int versionListWidth() const;
    // One line per widget of the page's layout, in layout order, for the start-up log.
    QStringList layoutDiagnostics() const;
    // The page's controls in Tab order, top to bottom.
    QList<QWidget *> tabStops() const;

signals:
    void retryClicked();
    void versionChosen(int index);
    void browseClicked();
    void savePathEdited(const QString &text);
    void phoneEdited(const QString &text);
    void phoneReturnPressed();
    // The main button: buy the version, or download or open what the number owns of it.
    void buyClicked();
    void returningCardClicked();
    void pauseClicked();

private:
    void setUpKeyboardAccess();
    void setMainButtonText(const QString &caption, const QString &price);
    void updateRequirementText(const ProductEntry &product);
    void updateSizeEstimate(const ProductEntry &product);
    void foldNotes(bool folded);

    IncompatibilityCheck incompatibility;
    // What was last shown, so that a render redraws only what changed.
    int shownListRevision = -1;
    int shownProductId = -1;
    QString shownRequirementNotice;

    CompactCombo *productCombo = nullptr;
    QWidget *sizeBox = nullptr;
    QLabel *sizeLabel = nullptr;
    QWidget *bannerBox = nullptr;
    QLabel *bannerLabel = nullptr;
    QPushButton *retryButton = nullptr;
    ReturningCard *returningCard = nullptr;
    QLabel *requirementLabel = nullptr;
    QLineEdit *savePathEdit = nullptr;
    QPushButton *browseButton = nullptr;
    QLineEdit *phoneEdit = nullptr;
    QPushButton *mainButton = nullptr;
    QLabel *mainButtonLabel = nullptr;
    QLabel *mainButtonSubLabel = nullptr;
    WaitingDots *creatingDots = nullptr; // beside "正在创建订单..."
    ProgressPanel *panel = nullptr;
    QWidget *ticks = nullptr;   // folded while a transfer shows its progress,
    QWidget *promise = nullptr; // so that the page fits with the panel
};
