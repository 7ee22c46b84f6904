#pragma once

#include "api/apiclient.h"
#include "download/downloadservice.h"
#include "extract/extractservice.h"
#include "mainwindow/mainwindow.h"
#include "widgets/orderdialog.h"
#include "widgets/progresspanel.h"
#include "widgets/sidebar.h"
#include "widgets/waitingdots.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>

// The window's parts as a user meets them, found by their object names at this moment.
struct WindowParts
{
    explicit WindowParts(const MainWindow &w)
        : window(w)
    {
    }

    template <typename T>
    T *part(const char *name) const
    {
        return window.findChild<T *>(QLatin1String(name));
    }

    const MainWindow &window;
    QPushButton *const mainButton = part<QPushButton>("mainButton");
    QLabel *const mainButtonLabel = part<QLabel>("mainButtonLabel");
    QLabel *const mainButtonSubLabel = part<QLabel>("mainButtonSubLabel");
    QComboBox *const productCombo = part<QComboBox>("productCombo");
    QLineEdit *const savePathEdit = part<QLineEdit>("savePathEdit");
    QPushButton *const browseButton = part<QPushButton>("browseButton");
    QLineEdit *const phoneEdit = part<QLineEdit>("phoneEdit");
    QPushButton *const retryButton = part<QPushButton>("retryButton");
    QPushButton *const returningCard = part<QPushButton>("returningCard");
    QLabel *const returningCardLabel = part<QLabel>("returningCardLabel");
    QLabel *const returningCardLink = part<QLabel>("returningCardLink");
    QLabel *const requirementLabel = part<QLabel>("requirementLabel");
    QWidget *const bannerBox = part<QWidget>("bannerBox");
    QLabel *const bannerLabel = part<QLabel>("bannerLabel");
    QWidget *const sizeBox = part<QWidget>("sizeBox");
    QLabel *const sizeLabel = part<QLabel>("sizeLabel");
    ProgressPanel *const selectionProgressPanel = part<ProgressPanel>("selectionProgressPanel");
    QStackedWidget *const pageStack = part<QStackedWidget>("pageStack");
    QWidget *const leftColumn = part<QWidget>("leftColumn");
    QScrollArea *const pageScroll = part<QScrollArea>("pageScroll");
    QWidget *const selectionPage = part<QWidget>("selectionPage");
    QWidget *const paymentPage = part<QWidget>("paymentPage");
    QWidget *const paidPage = part<QWidget>("paidPage");
    QLabel *const payTitleLabel = part<QLabel>("payTitleLabel");
    QLabel *const payPhoneLabel = part<QLabel>("payPhoneLabel");
    QLabel *const payAmountLabel = part<QLabel>("payAmountLabel");
    QLabel *const qrLabel = part<QLabel>("qrLabel");
    QPushButton *const alipayButton = part<QPushButton>("alipayButton");
    QPushButton *const wechatButton = part<QPushButton>("wechatButton");
    QLabel *const payStatusLabel = part<QLabel>("payStatusLabel");
    WaitingDots *const waitingDots = part<WaitingDots>("waitingDots");
    QPushButton *const regenerateButton = part<QPushButton>("regenerateButton");
    QLabel *const payServiceLink = part<QLabel>("payServiceLink");
    ProgressPanel *const paidProgressPanel = part<ProgressPanel>("paidProgressPanel");
    QLabel *const orderSnLabel = part<QLabel>("orderSnLabel");
    QLabel *const orderProductLabel = part<QLabel>("orderProductLabel");
    QPushButton *const downloadButton = part<QPushButton>("downloadButton");
    QLabel *const copyLink = part<QLabel>("copyLink");
    SideBar *const sideBar = window.findChild<SideBar *>();
    QTimer *const pollTimer = part<QTimer>("pollTimer");
    QTimer *const phoneLookupTimer = part<QTimer>("phoneLookupTimer");
    ApiClient *const api = window.findChild<ApiClient *>();
    DownloadService *const downloadService = window.findChild<DownloadService *>();
    ExtractService *const extractService = window.findChild<ExtractService *>();
    OrderDialog *const orderDialog = window.findChild<OrderDialog *>();
};

inline WindowParts parts(const MainWindow &window)
{
    return WindowParts(window);
}

// A transfer (download or extraction) runs.
inline bool busy(const MainWindow &window)
{
    return window.purchaseFlow().transfer() != PurchaseFlow::Transfer::None;
}

// Runs one of the window's slots as its control would.
inline void invoke(MainWindow &window, const char *slot)
{
    QMetaObject::invokeMethod(&window, slot, Qt::DirectConnection);
}
