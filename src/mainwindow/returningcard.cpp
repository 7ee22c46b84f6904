/*
 * Draws a push button as a card with two labels, a text and a link, and hides or fills it from the
 * view it is given. A click on the button and an activated link both end in clicked(), so a user
 * of the card connects to that one signal.
 */
#include "returningcard.h"

#include "widgets/accessibility.h"

#include <QHBoxLayout>
#include <QLabel>

ReturningCard::ReturningCard(QWidget *parent)
    : QPushButton(parent)
{
    setObjectName(QStringLiteral("returningCard"));
    // The width hint is ignored, so long texts cannot widen the page; the card takes the width its
    // column has.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setFixedHeight(36);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral(
        "QPushButton{background:#EAF6EC;border:1px solid #2E9E44;border-radius:6px;text-align:left;font-size:12px;"
        "font-weight:bold;color:#1A1A1A;}"
        "QPushButton:hover{background:#DFF0E2;}"));
    auto *cardLayout = new QHBoxLayout(this);
    cardLayout->setContentsMargins(10, 0, 10, 0);
    cardLayout->setSpacing(0);
    label = new QLabel(QString(), this);
    label->setStyleSheet(QStringLiteral("background:transparent;font-size:12px;font-weight:bold;color:#1A1A1A;"));
    label->setObjectName(QStringLiteral("returningCardLabel"));
    link = new QLabel(QString(), this);
    link->setStyleSheet(QStringLiteral("background:transparent;font-size:12px;"));
    link->setObjectName(QStringLiteral("returningCardLink"));
    cardLayout->addWidget(label);
    cardLayout->addWidget(link);
    cardLayout->addStretch();
    // The link label handles its own mouse clicks, so the button would not see them; they are
    // passed on as the card's click.
    connect(link, &QLabel::linkActivated, this, [this] { emit clicked(); });
    hide();

    // The whole card is the one stop; its link says the same as the card.
    link->setFocusPolicy(Qt::NoFocus);
    nameAfterItsLabels(this);
    setAccessibleDescription(QStringLiteral("下载此手机号已购买的版本"));
}

void ReturningCard::render(const ReturningCardView &view)
{
    // A hidden card keeps its former texts, which are replaced before it is shown again.
    if (view.visible) {
        label->setText(view.text);
        link->setText(QStringLiteral("<a href='dl' style='color:#1A73E8;text-decoration:none;'>%1</a>").arg(view.linkText));
    }
    setVisible(view.visible);
}
