#pragma once

#include "flow/pageviews.h"

#include <QPushButton>

class QLabel;

// The card a returning customer gets on the selection page: the version the number bought and,
// as a link, what its paid page offers. The whole card is one control: a click on it or on its
// link is its clicked(). No meta-object of its own, so that to the toolkit, a reader and the
// start-up log it stays the push button it is.
class ReturningCard : public QPushButton
{
public:
    explicit ReturningCard(QWidget *parent = nullptr);

    void render(const ReturningCardView &view);

private:
    QLabel *label = nullptr;
    QLabel *link = nullptr;
};
