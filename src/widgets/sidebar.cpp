#include "sidebar.h"

SideBar::SideBar(QWidget *parent)
    : QWidget(parent)
{
}

void SideBar::startSlideIn()
{
}
