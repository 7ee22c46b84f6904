#pragma once

#include "flow/paymentbook.h"
#include "flow/productentry.h"

#include <QString>
#include <QVector>

// What each page shows, read from the flow after every event; the pages render nothing else.

// The selection page's main button.
struct MainButtonView
{
    QString caption;
    QString price; // empty: the price label is hidden
    bool enabled = false;
    bool waiting = false; // the waiting dots turn beside the caption
};

// The returning-customer card: the paid order of the number in the field.
struct ReturningCardView
{
    bool visible = false;
    QString text;     // "你已购买 … ／ "; empty while hidden
    QString linkText; // what the card's paid page offers; empty while hidden
};

struct SelectionView
{
    QString banner; // empty: no banner
    QVector<ProductEntry> products;
    int listRevision = 0; // a new list was applied when it changes
    int recommendedIndex = 0;
    int selectedIndex = -1;
    ProductEntry currentProduct;
    // Set while no version is there to describe; otherwise the requirement text of the selection.
    QString requirementNotice;
    bool versionListEnabled = false;
    bool fieldsEnabled = false;
    MainButtonView mainButton;
    ReturningCardView card;
};

struct PaymentView
{
    Payment payment; // the order whose code is shown; id 0 before the first
    QString status;
    bool regenerateVisible = false;
    bool regenerateEnabled = false;
    bool polling = false; // the code shown is awaited: the dots turn
};

struct PaidView
{
    QString orderSn;     // empty: not known
    QString productName; // empty: not known
    QString downloadCaption;
    bool downloadEnabled = false;
};
