#include "orderdialog.h"

#include "api/price.h"
#include "focusring.h"
#include "phraselabel.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
QString orDash(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("--") : text;
}
} // namespace

OrderDialog::OrderDialog(QWidget *parent)
    : QDialog(parent)
{
    setFixedSize(480, 560);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // White like the main window, not the system's grey.
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::Base, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(8);

    headerLabel = new QLabel(this);
    headerLabel->setStyleSheet(QStringLiteral("font-size:15px;font-weight:bold;color:#1A1A1A;"));
    layout->addWidget(headerLabel);

    auto *scrollArea = new QScrollArea(this);
    scrollArea->setWidgetResizable(true);
    scrollArea->setFrameShape(QFrame::NoFrame);
    // Tab goes from card to card, not to the list as a whole.
    scrollArea->setFocusPolicy(Qt::NoFocus);
    listContainer = new QWidget(scrollArea);
    listLayout = new QVBoxLayout(listContainer);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(8);
    listLayout->addStretch(1);
    scrollArea->setWidget(listContainer);
    layout->addWidget(scrollArea, 1);

    statusLabel = new QLabel(this);
    statusLabel->setAlignment(Qt::AlignCenter);
    statusLabel->setStyleSheet(QStringLiteral("font-size:12px;color:#888888;"));
    layout->addWidget(statusLabel);

    // Esc closes the dialog as this button does.
    closeButton = new QPushButton(QStringLiteral("关闭"), this);
    closeButton->setFixedSize(72, 30);
    closeButton->setAutoDefault(false);
    closeButton->setStyleSheet(QStringLiteral(
        "QPushButton{background:#FFFFFF;color:#1A1A1A;border:1px solid #888888;border-radius:4px;}"
        "QPushButton:hover{background:#F5F5F0;}"));
    addFocusRing(closeButton);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(closeButton, 0, Qt::AlignRight);
}

void OrderDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    focusFirstCard();
}

void OrderDialog::focusFirstCard()
{
    QWidget *target = cardButtons.isEmpty() ? closeButton : cardButtons.first();
    // Set before the window is active too: it gets the focus as the window is activated.
    target->setFocus(Qt::OtherFocusReason);
}

void OrderDialog::setPhone(const QString &phone)
{
    setWindowTitle(QStringLiteral("我的订单"));
    headerLabel->setText(QStringLiteral("我的订单（手机号：%1）").arg(phone));
}

void OrderDialog::setLoading()
{
    statusLabel->setText(QStringLiteral("加载中…"));
}

void OrderDialog::setStatusText(const QString &text)
{
    statusLabel->setText(text);
}

void OrderDialog::setOrders(const QVector<OrderDialog::Order> &newOrders)
{
    if (!newOrders.isSharedWith(orders))
        orders = newOrders;
    statusLabel->clear();
    rebuildRows();
    if (isVisible())
        focusFirstCard();
}

void OrderDialog::rebuildRows()
{
    // Keep the final stretch; old cards go through the event loop.
    while (listLayout->count() > 1) {
        QLayoutItem *item = listLayout->takeAt(0);
        if (QWidget *widget = item->widget()) {
            // Out of sight and out of the Tab order at once, not only when it is deleted.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    cardButtons.clear();

    for (const Order &order : qAsConst(orders)) {
        auto *card = new QWidget(listContainer);
        card->setStyleSheet(QStringLiteral("QWidget{background:#FFFFFF;border:1px solid #E0E0E0;border-radius:6px;}"));
        auto *cardLayout = new QVBoxLayout(card);
        cardLayout->setContentsMargins(10, 8, 10, 8);
        cardLayout->setSpacing(4);

        auto *title = new QLabel(orDash(order.name), card);
        title->setStyleSheet(QStringLiteral("font-size:13px;font-weight:bold;color:#1A1A1A;border:none;"));
        cardLayout->addWidget(title);

        // One pass, so a "%2" inside a backend text is shown as it is and never filled in.
        // Long order numbers and times wrap, between the fields, instead of pushing the button out.
        auto *line = new PhraseLabel(card);
        line->setText(QStringLiteral("订单号：%1　时间：%2　金额：%3")
                          .arg(orDash(order.orderSn), orDash(order.time), priceText(order.price)));
        line->setStyleSheet(QStringLiteral("font-size:12px;color:#555555;border:none;"));
        cardLayout->addWidget(line);

        auto *button = new QPushButton(QStringLiteral("下载"), card);
        button->setFixedSize(72, 30);
        button->setStyleSheet(QStringLiteral(
            "QPushButton{background:#FFFFFF;color:#1A1A1A;border:1px solid #1A1A1A;border-radius:4px;}"
            "QPushButton:hover{background:#F5F5F0;}"));
        addFocusRing(button);
        button->setAutoDefault(false);
        // Named as it shows; what a click does, and for which order, is its description.
        const QString action = order.action.isEmpty() ? QStringLiteral("下载") : order.action;
        button->setAccessibleDescription(QStringLiteral("%1 %2").arg(action, orDash(order.name)));
        cardLayout->addWidget(button, 0, Qt::AlignRight);
        connect(button, &QPushButton::clicked, this, [this, order] { emit downloadRequested(order); });

        listLayout->insertWidget(listLayout->count() - 1, card);
        // Shown now, not by the layout's queued call: the focus and Tab find it at once.
        card->show();
        cardButtons.append(button);
    }
    // Top to bottom, then 关闭, which was made before the cards.
    QWidget *previous = nullptr;
    for (QPushButton *button : qAsConst(cardButtons)) {
        if (previous)
            QWidget::setTabOrder(previous, button);
        previous = button;
    }
    if (previous)
        QWidget::setTabOrder(previous, closeButton);
}
