// The product selection page: versions with their requirements, save folder, phone number and
// the main button.

#include "selectionpage.h"

#include "compactcombo.h"
#include "returningcard.h"
#include "compat/versionrequirement.h"
#include "mainwindow/selectionhelpers.h"
#include "widgets/pathfield.h"
#include "widgets/phraselabel.h"
#include "widgets/accessibility.h"
#include "mainwindow/tabstops.h"
#include "widgets/focusring.h"
#include "widgets/waitingdots.h"

#include <QAbstractItemView>
#include <QColor>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace {
// Fields that take no input look it: greyed, as the disabled main button is.
const char *const kDisabledFieldStyle = "QLineEdit:disabled{background:#F5F5F5;border:1px solid #E8E8E8;color:#A0A0A0;}";

const char *const kOutlinedButtonStyle =
    "QPushButton{background:#FFFFFF;color:#1A1A1A;border:1px solid #1A1A1A;border-radius:4px;}"
    "QPushButton:hover{background:#F5F5F0;}"
    "QPushButton:disabled{background:#F5F5F5;border:1px solid #E0E0E0;color:#A0A0A0;}";

// A box with its own style sheet and a layout of the given margins.
template <typename Layout>
Layout *styledBox(QWidget *parent, const char *styleSheet, QWidget **box, int left, int top, int right, int bottom)
{
    *box = new QWidget(parent);
    (*box)->setStyleSheet(QLatin1String(styleSheet));
    auto *layout = new Layout(*box);
    layout->setContentsMargins(left, top, right, bottom);
    return layout;
}

QLabel *styledLabel(const QString &text, const char *styleSheet, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setStyleSheet(QLatin1String(styleSheet));
    return label;
}

// The size with one decimal, trailing zeros and then a trailing point removed (2.0 gives 2).
QString gigabytesText(double megabytes)
{
    QString text = QString::number(megabytes / 1024.0, 'f', 1);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}
} // namespace

SelectionPage::SelectionPage(IncompatibilityCheck incompatibility, QWidget *parent)
    : FocusKeepingPage(parent),
      incompatibility(std::move(incompatibility))
{
    // Built inside the stack, under its styled parents already.
    QWidget *page = this;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 14, 24, 10);
    layout->setSpacing(10);

    layout->addWidget(styledLabel(QStringLiteral("请选择要下载的 Tessara 版本"),
                                  "font-size:15px;font-weight:bold;color:#1A1A1A;", page));

    productCombo = new CompactCombo(page);
    productCombo->setObjectName(QStringLiteral("productCombo"));
    productCombo->setFixedHeight(42);
    productCombo->setEnabled(false);
    // Shown while the list is empty, beside the banner that says why.
    productCombo->setPlaceholderText(QStringLiteral("暂无可选版本，请查看下方提示"));
    productCombo->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    productCombo->setStyleSheet(QStringLiteral(
        "QComboBox{background:#FFFFFF;border:1px solid #E0E0E0;border-radius:4px;padding:0 10px;font-size:14px;"
        "color:#1A1A1A;}"
        "QComboBox:disabled{background:#F5F5F5;border:1px solid #E8E8E8;color:#A0A0A0;}"
        "QComboBox::drop-down{border:none;width:24px;}"
        "QComboBox::down-arrow{image:url(:/res/arrow_down.png);width:12px;height:8px;}"
        "QComboBox:hover{background:qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 #F7FBFF,stop:1 #E1F0FE);"
        "border:1px solid #7EB4EA;}"
        "QComboBox QAbstractItemView{background:#FFFFFF;border:1px solid #E0E0E0;border-radius:2px;outline:none;}"
        // A background of its own makes the style draw every row with the same box and padding,
        // not only the highlighted one.
        "QComboBox QAbstractItemView::item{height:32px;padding:0 10px;color:#1A1A1A;background:#FFFFFF;}"
        "QComboBox QAbstractItemView::item:hover{background:#F5F5F0;}"
        "QComboBox QAbstractItemView::item:selected{background:#EAF6EC;color:#1A1A1A;}"));
    auto *popupView = new QListView(productCombo);
    popupView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    popupView->setWordWrap(false);
    productCombo->setView(popupView);
    connect(productCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, &SelectionPage::versionChosen);
    layout->addWidget(productCombo);

    auto *sizeLayout = styledBox<QHBoxLayout>(page, "background:#EAF3FB;border:1px solid #0067B8;border-radius:6px;",
                                              &sizeBox, 10, 6, 10, 6);
    sizeLabel = styledLabel(QString(), "font-size:12px;color:#1A1A1A;border:none;", sizeBox);
    sizeLabel->setObjectName(QStringLiteral("sizeLabel"));
    sizeLabel->setWordWrap(true);
    sizeLayout->addWidget(sizeLabel, 1);
    sizeBox->setObjectName(QStringLiteral("sizeBox"));
    sizeBox->hide();
    layout->addWidget(sizeBox);

    auto *bannerLayout = styledBox<QHBoxLayout>(
        page, "background:#FFF9C4;border:1px solid #E6C200;border-radius:6px;", &bannerBox, 10, 6, 10, 6);
    // Broken after its commas, never inside a word ("点击 / 重试。").
    bannerLabel = new PhraseLabel(bannerBox);
    bannerLabel->setStyleSheet(QStringLiteral("font-size:12px;color:#1A1A1A;border:none;"));
    bannerLabel->setObjectName(QStringLiteral("bannerLabel"));
    bannerLayout->addWidget(bannerLabel, 1);
    retryButton = new QPushButton(QStringLiteral("重试"), bannerBox);
    retryButton->setObjectName(QStringLiteral("retryButton"));
    retryButton->setFixedSize(56, 26);
    retryButton->setStyleSheet(QLatin1String(kOutlinedButtonStyle));
    connect(retryButton, &QPushButton::clicked, this, &SelectionPage::retryClicked);
    bannerLayout->addWidget(retryButton);
    bannerBox->setObjectName(QStringLiteral("bannerBox"));
    bannerBox->hide();
    layout->addWidget(bannerBox);

    returningCard = new ReturningCard(page);
    connect(returningCard, &QPushButton::clicked, this, &SelectionPage::returningCardClicked);
    layout->addWidget(returningCard);

    QWidget *requirementBox = nullptr;
    auto *requirementLayout = styledBox<QVBoxLayout>(
        page, "background:#FFFFFF;border:1px solid #E0E0E0;border-radius:6px;", &requirementBox, 12, 10, 12, 10);
    requirementLayout->setSpacing(4);
    requirementLayout->addWidget(styledLabel(QStringLiteral("推荐配置"),
                                             "font-size:13px;font-weight:bold;color:#1A1A1A;border:none;",
                                             requirementBox));
    requirementLabel =
        styledLabel(QStringLiteral("检测中..."), "font-size:12px;color:#555555;border:none;", requirementBox);
    requirementLabel->setObjectName(QStringLiteral("requirementLabel"));
    requirementLabel->setWordWrap(true);
    requirementLayout->addWidget(requirementLabel);
    layout->addWidget(requirementBox);

    QWidget *tickBox = nullptr;
    auto *tickLayout = styledBox<QGridLayout>(
        page, "background:#EAF6EC;border:1px solid #2E9E44;border-radius:6px;", &tickBox, 12, 8, 12, 8);
    tickLayout->setSpacing(2);
    const QString tickTexts[] = {QStringLiteral("✓ 绿色软件"), QStringLiteral("✓ 安全无毒"), QStringLiteral("✓ 在线客服"),
                             QStringLiteral("✓ 远程协助")};
    for (int i = 0; i < 4; ++i) {
        QLabel *tick = styledLabel(tickTexts[i], "font-size:12px;color:#555555;border:none;", tickBox);
        tickLayout->addWidget(tick, i / 2, i % 2, Qt::AlignCenter);
    }
    tickBox->setObjectName(QStringLiteral("selectionTicks"));
    ticks = tickBox;
    layout->addWidget(tickBox);

    layout->addWidget(styledLabel(QStringLiteral("保存位置"), "font-size:12px;font-weight:bold;color:#1A1A1A;", page));

    auto *saveRow = new QHBoxLayout;
    saveRow->setSpacing(6);
    // A long path is elided in its middle, the whole of it in the tooltip.
    savePathEdit = new PathField(page);
    savePathEdit->setObjectName(QStringLiteral("savePathEdit"));
    savePathEdit->setFixedHeight(32);
    savePathEdit->setStyleSheet(QStringLiteral("QLineEdit{background:#FFFFFF;border:1px solid #E0E0E0;border-radius:4px;"
                                               "padding:0 8px;color:#1A1A1A;font-size:12px;}")
                                + QLatin1String(kDisabledFieldStyle));
    saveRow->addWidget(savePathEdit, 1);
    browseButton = new QPushButton(QStringLiteral("浏览"), page);
    browseButton->setObjectName(QStringLiteral("browseButton"));
    browseButton->setFixedSize(64, 38);
    browseButton->setStyleSheet(QLatin1String(kOutlinedButtonStyle));
    connect(browseButton, &QPushButton::clicked, this, &SelectionPage::browseClicked);
    saveRow->addWidget(browseButton);
    layout->addLayout(saveRow);

    layout->addWidget(styledLabel(QStringLiteral("手机号"), "font-size:12px;font-weight:bold;color:#1A1A1A;", page));

    phoneEdit = new QLineEdit(page);
    phoneEdit->setObjectName(QStringLiteral("phoneEdit"));
    phoneEdit->setFixedHeight(32);
    // The limit of 11 applies once spaces and dashes are gone ("138 1234 5678"); see below.
    phoneEdit->setMaxLength(64);
    phoneEdit->setPlaceholderText(QStringLiteral("手机号仅用于激活凭证和订单查询"));
    // The text colour comes from the palette, not the style sheet: a style-sheet colour would be
    // taken for the hint too, which then reads like a number already typed.
    phoneEdit->setStyleSheet(QStringLiteral("QLineEdit{background:#FFFFFF;border:1px solid #E0E0E0;border-radius:4px;"
                                            "padding:0 8px;font-size:13px;}")
                             + QLatin1String(kDisabledFieldStyle));
    QPalette phonePalette = phoneEdit->palette();
    phonePalette.setColor(QPalette::Text, QColor(0x1A, 0x1A, 0x1A));
    phonePalette.setColor(QPalette::PlaceholderText, QColor(0xA0, 0xA0, 0xA0));
    phoneEdit->setPalette(phonePalette);
    connect(phoneEdit, &QLineEdit::returnPressed, this, &SelectionPage::phoneReturnPressed);
    connect(phoneEdit, &QLineEdit::textEdited, this, [this](const QString &typed) {
        const QString kept = phoneFieldText(typed);
        if (kept == typed)
            return;
        // The cursor stays after what it followed: count what is kept before it.
        const int cursor = phoneFieldText(typed.left(phoneEdit->cursorPosition())).size();
        phoneEdit->setText(kept);
        phoneEdit->setCursorPosition(qMin(cursor, kept.size()));
    });
    layout->addWidget(phoneEdit);

    mainButton = new QPushButton(page);
    mainButton->setObjectName(QStringLiteral("mainButton"));
    mainButton->setFixedHeight(46);
    mainButton->setEnabled(false);
    mainButton->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    mainButton->setStyleSheet(QStringLiteral(
        "QPushButton{background:#FFFFFF;color:#1A1A1A;border:1px solid #1A1A1A;border-radius:4px;font-size:15px;"
        "font-weight:bold;}"
        "QPushButton:hover{background:#F5F5F0;}"
        "QPushButton:disabled{background:#F5F5F5;border:1px solid #E0E0E0;color:#A0A0A0;}"));
    auto *buttonLayout = new QHBoxLayout(mainButton);
    buttonLayout->setContentsMargins(8, 0, 8, 0);
    buttonLayout->setSpacing(6);
    buttonLayout->addStretch();
    // The captions grey out with the button, so that a button that takes no click looks it.
    mainButtonLabel = styledLabel(QStringLiteral("立 即 激 活"),
                                  "QLabel{background:transparent;font-size:15px;font-weight:bold;color:#1A1A1A;}"
                                  "QLabel:disabled{color:#A0A0A0;}",
                                  mainButton);
    mainButtonLabel->setObjectName(QStringLiteral("mainButtonLabel"));
    mainButtonSubLabel = styledLabel(QString(),
                                     "QLabel{background:transparent;font-size:15px;font-weight:bold;color:#E60012;}"
                                     "QLabel:disabled{color:#A0A0A0;}",
                                     mainButton);
    mainButtonSubLabel->setObjectName(QStringLiteral("mainButtonSubLabel"));
    creatingDots = new WaitingDots(mainButton);
    creatingDots->setObjectName(QStringLiteral("creatingDots"));
    creatingDots->hide();
    buttonLayout->addWidget(creatingDots);
    buttonLayout->addWidget(mainButtonLabel);
    buttonLayout->addWidget(mainButtonSubLabel);
    buttonLayout->addStretch();
    connect(mainButton, &QPushButton::clicked, this, &SelectionPage::buyClicked);
    layout->addWidget(mainButton);

    auto *promiseLabel = styledLabel(QStringLiteral("✓ 激活后永久可用，永久免费下载"),
                                  "background:#FFEFEF;border-radius:4px;padding:6px 0;font-size:12px;font-weight:bold;"
                                  "color:#E60012;",
                                  page);
    promiseLabel->setAlignment(Qt::AlignCenter);
    promiseLabel->setObjectName(QStringLiteral("selectionPromise"));
    promise = promiseLabel;
    layout->addWidget(promiseLabel);

    panel = new ProgressPanel(page);
    panel->setObjectName(QStringLiteral("selectionProgressPanel"));
    panel->hide();
    connect(panel, &ProgressPanel::pauseRequested, this, &SelectionPage::pauseClicked);
    layout->addWidget(panel);

    layout->addStretch(1);

    connect(savePathEdit, &QLineEdit::textChanged, this, &SelectionPage::savePathEdited);
    // Every edit at once, a remembered number set by the window too.
    connect(phoneEdit, &QLineEdit::textChanged, this, &SelectionPage::phoneEdited);
    setUpKeyboardAccess();
}

void SelectionPage::render(const SelectionView &view)
{
    bannerLabel->setText(view.banner);
    bannerBox->setVisible(!view.banner.isEmpty());

    const QVector<ProductEntry> &products = view.products;
    const bool wasBlocked = productCombo->blockSignals(true);
    if (view.listRevision != shownListRevision) {
        shownListRevision = view.listRevision;
        productCombo->clear();
        for (int i = 0; i < products.size(); ++i)
            productCombo->addItem(i == view.recommendedIndex ? products[i].name + QStringLiteral("  [推荐]")
                                                             : products[i].name);
        if (productCombo->view() && productCombo->width() >= 1)
            productCombo->view()->setMaximumWidth(productCombo->width());
    }
    if (view.selectedIndex >= 0 && productCombo->currentIndex() != view.selectedIndex)
        productCombo->setCurrentIndex(view.selectedIndex);
    productCombo->blockSignals(wasBlocked);
    productCombo->tellReadersOfChoice();

    if (view.requirementNotice != shownRequirementNotice || view.currentProduct.id != shownProductId) {
        shownRequirementNotice = view.requirementNotice;
        shownProductId = view.currentProduct.id;
        if (!shownRequirementNotice.isEmpty())
            requirementLabel->setText(shownRequirementNotice);
        else if (!products.isEmpty())
            updateRequirementText(view.currentProduct);
        if (!products.isEmpty())
            updateSizeEstimate(view.currentProduct);
    }

    productCombo->setEnabled(view.versionListEnabled);
    savePathEdit->setEnabled(view.fieldsEnabled);
    // The field cannot change while it is disabled, so neither can the folder chosen through it.
    browseButton->setEnabled(view.fieldsEnabled);
    phoneEdit->setEnabled(view.fieldsEnabled);

    const MainButtonView &button = view.mainButton;
    mainButton->setEnabled(button.enabled);
    setMainButtonText(button.caption, button.price);
    if (button.waiting == creatingDots->isHidden()) {
        if (button.waiting)
            creatingDots->start();
        else
            creatingDots->stop();
    }

    returningCard->render(view.card);
}

void SelectionPage::setMainButtonText(const QString &caption, const QString &price)
{
    mainButtonLabel->setText(caption);
    mainButtonSubLabel->setText(price);
    mainButtonSubLabel->setVisible(!price.isEmpty());
}

void SelectionPage::updateRequirementText(const ProductEntry &product)
{
    const VersionRequirement *requirement = product.requirement;
    if (!requirement) {
        requirementLabel->setText(QStringLiteral("该版本未收录系统要求信息，请咨询客服"));
        return;
    }
    QStringList lines;
    for (const QString &part : requirement->requirementText.split(QStringLiteral("；"), Qt::SkipEmptyParts)) {
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty())
            lines << QStringLiteral("• %1").arg(trimmed);
    }
    if (lines.isEmpty())
        lines << QStringLiteral("• %1").arg(requirement->requirementText);
    if (!incompatibility(*requirement).isEmpty())
        lines << QStringLiteral("<span style='color:#E60012;'>当前系统可能不满足该版本要求</span>");
    requirementLabel->setText(lines.join(QStringLiteral("<br>")));
}

void SelectionPage::updateSizeEstimate(const ProductEntry &product)
{
    const double mb = packageSizeMegabytes(product.brief);
    QString sizeText;
    if (mb > 0)
        sizeText = mb < 1024 ? QString::number(qRound64(mb)) + QStringLiteral("MB")
                             : gigabytesText(mb) + QStringLiteral("GB");
    if (sizeText.isEmpty()) {
        sizeBox->hide();
        return;
    }
    QString minutes;
    if (mb <= 1536)
        minutes = QStringLiteral("1-2");
    else if (mb < 2560)
        minutes = QStringLiteral("2-3");
    else if (mb <= 4096)
        minutes = QStringLiteral("3");
    else
        minutes = QStringLiteral("4");
    sizeLabel->setText(QStringLiteral("安装包%1，预计%2分钟可完成下载").arg(sizeText, minutes));
    sizeBox->show();
}

QString SelectionPage::savePath() const
{
    return savePathEdit->text();
}

void SelectionPage::setSavePath(const QString &path)
{
    savePathEdit->setText(path);
}

void SelectionPage::setPhone(const QString &phone)
{
    phoneEdit->setText(phone);
}

void SelectionPage::focusPhone()
{
    phoneEdit->setFocus(Qt::OtherFocusReason);
}

bool SelectionPage::retryHasFocus() const
{
    return retryButton->hasFocus();
}

void SelectionPage::focusVersionsIfRetryWent()
{
    if (!retryButton->isVisibleTo(window()) && productCombo->isEnabled())
        productCombo->setFocus(Qt::OtherFocusReason);
}

QWidget *SelectionPage::returnFocusTarget() const
{
    return mainButton->isEnabled() ? mainButton : nullptr;
}

void SelectionPage::showProgress(ProgressPanel::Mode mode)
{
    panel->setMode(mode);
    panel->show();
    foldNotes(true);
}

void SelectionPage::hideProgress()
{
    panel->hide();
    foldNotes(false);
}

void SelectionPage::foldNotes(bool folded)
{
    // The selling points give their room to the progress, so that the page keeps its title and
    // the whole version list in view instead of scrolling.
    ticks->setVisible(!folded);
    promise->setVisible(!folded);
}

int SelectionPage::versionListWidth() const
{
    return productCombo->width();
}

QStringList SelectionPage::layoutDiagnostics() const
{
    QStringList lines;
    for (int i = 0; i < layout()->count(); ++i) {
        QWidget *widget = layout()->itemAt(i)->widget();
        if (!widget)
            continue;
        lines << QStringLiteral("  控件[%1] minW=%2 policyH=%3 visible=%4")
                     .arg(QLatin1String(widget->metaObject()->className()))
                     .arg(widget->minimumSizeHint().width())
                     .arg(int(widget->sizePolicy().horizontalPolicy()))
                     .arg(widget->isVisible() ? 1 : 0);
    }
    return lines;
}

QList<QWidget *> SelectionPage::tabStops() const
{
    return {productCombo, retryButton, returningCard, savePathEdit, browseButton, phoneEdit, mainButton,
            panel->findChild<QPushButton *>()};
}

void SelectionPage::setUpKeyboardAccess()
{
    makeButtonsKeyboardReachable(this);
    addFocusRing(productCombo);
    productCombo->setFocusPolicy(Qt::TabFocus);
    addFocusRing(savePathEdit);
    addFocusRing(phoneEdit);

    nameAfterItsLabels(mainButton);
    productCombo->setAccessibleName(QStringLiteral("Tessara 版本"));
    productCombo->setAccessibleDescription(QStringLiteral("请选择要下载的 Tessara 版本"));
    retryButton->setAccessibleDescription(QStringLiteral("重新加载版本列表"));
    savePathEdit->setAccessibleName(QStringLiteral("保存位置"));
    browseButton->setAccessibleDescription(QStringLiteral("选择保存位置"));
    phoneEdit->setAccessibleName(QStringLiteral("手机号"));
    phoneEdit->setAccessibleDescription(phoneEdit->placeholderText());
    // The requirement lines are the label's name, as it shows them; the title above says "推荐配置".
}
