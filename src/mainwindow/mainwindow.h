#pragma once

#include <QWidget>

class QStackedWidget;
class SideBar;

// The program's only top-level window: header bar, picture body, a left column with the stack of
// three pages (selection, payment, paid) and the side bar floating over the right edge.
class MainWindow : public QWidget
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);

private slots:
    void onBackToSelection();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QWidget *buildHeaderBar();
    void switchPage(int index);
    void logLayoutDiagnostics();

    QStackedWidget *pageStack = nullptr;
    QWidget *leftColumn = nullptr;
    SideBar *sideBar = nullptr;
    int leftColumnWidth = 330;

    QWidget *selectionPage = nullptr;
    QWidget *paymentPage = nullptr;
    QWidget *paidPage = nullptr;
};
