// The product selection page: versions with their requirements, save folder, phone number and
// the main button.

#include "mainwindow.h"

#include "compactcombo.h"
#include "compat/versionrequirement.h"
#include "diag/logging.h"
#include "mainwindow/selectionhelpers.h"
#include "widgets/pathfield.h"
#include "widgets/phraselabel.h"
#include "widgets/progresspanel.h"
#include "widgets/translucentpage.h"

#include <QAbstractItemView>
#include <QColor>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QStackedWidget>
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

QWidget *MainWindow::buildSelectionPage()
{
    // Built inside the stack, under its styled parents already.
    auto *page = new TranslucentPage(pageStack);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 14, 24, 10);
    layout->setSpacing(10);

    layout->addWidget(styledLabel(QStringLiteral("请选择要下载的 Tessara 版本"),
                                  "font-size:15px;font-weight:bold;color:#1A1A1A;", page));

    productCombo = new CompactCombo(page);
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
    connect(productCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, &MainWindow::onProductChanged);
    layout->addWidget(productCombo);

    auto *sizeLayout = styledBox<QHBoxLayout>(page, "background:#EAF3FB;border:1px solid #0067B8;border-radius:6px;",
                                              &sizeBox, 10, 6, 10, 6);
    sizeLabel = styledLabel(QString(), "font-size:12px;color:#1A1A1A;border:none;", sizeBox);
    sizeLabel->setWordWrap(true);
    sizeLayout->addWidget(sizeLabel, 1);
    sizeBox->hide();
    layout->addWidget(sizeBox);

    auto *bannerLayout = styledBox<QHBoxLayout>(
        page, "background:#FFF9C4;border:1px solid #E6C200;border-radius:6px;", &bannerBox, 10, 6, 10, 6);
    // Broken after its commas, never inside a word ("点击 / 重试。").
    bannerLabel = new PhraseLabel(bannerBox);
    bannerLabel->setStyleSheet(QStringLiteral("font-size:12px;color:#1A1A1A;border:none;"));
    bannerLayout->addWidget(bannerLabel, 1);
    retryButton = new QPushButton(QStringLiteral("重试"), bannerBox);
    retryButton->setFixedSize(56, 26);
    retryButton->setStyleSheet(QLatin1String(kOutlinedButtonStyle));
    connect(retryButton, &QPushButton::clicked, this, &MainWindow::onRetryProducts);
    bannerLayout->addWidget(retryButton);
    bannerBox->hide();
    layout->addWidget(bannerBox);

    returningCard = new QPushButton(page);
    returningCard->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    returningCard->setFixedHeight(36);
    returningCard->setCursor(Qt::PointingHandCursor);
    returningCard->setStyleSheet(QStringLiteral(
        "QPushButton{background:#EAF6EC;border:1px solid #2E9E44;border-radius:6px;text-align:left;font-size:12px;"
        "font-weight:bold;color:#1A1A1A;}"
        "QPushButton:hover{background:#DFF0E2;}"));
    auto *cardLayout = new QHBoxLayout(returningCard);
    cardLayout->setContentsMargins(10, 0, 10, 0);
    cardLayout->setSpacing(0);
    returningCardLabel = styledLabel(QString(), "background:transparent;font-size:12px;font-weight:bold;color:#1A1A1A;",
                                     returningCard);
    returningCardLink = styledLabel(QString(), "background:transparent;font-size:12px;", returningCard);
    cardLayout->addWidget(returningCardLabel);
    cardLayout->addWidget(returningCardLink);
    cardLayout->addStretch();
    connect(returningCard, &QPushButton::clicked, this, &MainWindow::onReturningCardClicked);
    connect(returningCardLink, &QLabel::linkActivated, this, &MainWindow::onReturningCardClicked);
    returningCard->hide();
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
    requirementLabel->setWordWrap(true);
    requirementLayout->addWidget(requirementLabel);
    layout->addWidget(requirementBox);

    QWidget *tickBox = nullptr;
    auto *tickLayout = styledBox<QGridLayout>(
        page, "background:#EAF6EC;border:1px solid #2E9E44;border-radius:6px;", &tickBox, 12, 8, 12, 8);
    tickLayout->setSpacing(2);
    const QString ticks[] = {QStringLiteral("✓ 绿色软件"), QStringLiteral("✓ 安全无毒"), QStringLiteral("✓ 在线客服"),
                             QStringLiteral("✓ 远程协助")};
    for (int i = 0; i < 4; ++i) {
        QLabel *tick = styledLabel(ticks[i], "font-size:12px;color:#555555;border:none;", tickBox);
        tickLayout->addWidget(tick, i / 2, i % 2, Qt::AlignCenter);
    }
    layout->addWidget(tickBox);

    layout->addWidget(styledLabel(QStringLiteral("保存位置"), "font-size:12px;font-weight:bold;color:#1A1A1A;", page));

    auto *saveRow = new QHBoxLayout;
    saveRow->setSpacing(6);
    // A long path is elided in its middle, the whole of it in the tooltip.
    savePathEdit = new PathField(page);
    savePathEdit->setFixedHeight(32);
    savePathEdit->setStyleSheet(QStringLiteral("QLineEdit{background:#FFFFFF;border:1px solid #E0E0E0;border-radius:4px;"
                                               "padding:0 8px;color:#1A1A1A;font-size:12px;}")
                                + QLatin1String(kDisabledFieldStyle));
    saveRow->addWidget(savePathEdit, 1);
    browseButton = new QPushButton(QStringLiteral("浏览"), page);
    browseButton->setFixedSize(64, 38);
    browseButton->setStyleSheet(QLatin1String(kOutlinedButtonStyle));
    connect(browseButton, &QPushButton::clicked, this, &MainWindow::onBrowseSavePath);
    saveRow->addWidget(browseButton);
    layout->addLayout(saveRow);

    layout->addWidget(styledLabel(QStringLiteral("手机号"), "font-size:12px;font-weight:bold;color:#1A1A1A;", page));

    phoneEdit = new QLineEdit(page);
    phoneEdit->setFixedHeight(32);
    phoneEdit->setMaxLength(11);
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
    connect(phoneEdit, &QLineEdit::returnPressed, this, &MainWindow::onPhoneReturnPressed);
    layout->addWidget(phoneEdit);

    mainButton = new QPushButton(page);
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
    mainButtonSubLabel = styledLabel(QString(),
                                     "QLabel{background:transparent;font-size:15px;font-weight:bold;color:#E60012;}"
                                     "QLabel:disabled{color:#A0A0A0;}",
                                     mainButton);
    buttonLayout->addWidget(mainButtonLabel);
    buttonLayout->addWidget(mainButtonSubLabel);
    buttonLayout->addStretch();
    connect(mainButton, &QPushButton::clicked, this, &MainWindow::onMainButtonClicked);
    layout->addWidget(mainButton);

    QLabel *promise = styledLabel(QStringLiteral("✓ 激活后永久可用，永久免费下载"),
                                  "background:#FFEFEF;border-radius:4px;padding:6px 0;font-size:12px;font-weight:bold;"
                                  "color:#E60012;",
                                  page);
    promise->setAlignment(Qt::AlignCenter);
    layout->addWidget(promise);

    selectionProgressPanel = new ProgressPanel(page);
    selectionProgressPanel->hide();
    layout->addWidget(selectionProgressPanel);

    layout->addStretch(1);
    return page;
}

void MainWindow::setBanner(bool visible, const QString &text)
{
    bannerLabel->setText(text);
    bannerBox->setVisible(visible);
}

void MainWindow::loadProducts()
{
    setBanner(true, QStringLiteral("正在从服务器加载商品列表..."));
    if (!productsLoaded)
        requirementLabel->setText(QStringLiteral("检测中..."));
    productCombo->setEnabled(false);
    mainButton->setEnabled(false);
    api->fetchProducts();
}

void MainWindow::onRetryProducts()
{
    loadProducts();
}

void MainWindow::onProductsFetched(const QVector<ApiClient::ProductItem> &items, bool ok)
{
    if (!ok) {
        setBanner(true, QStringLiteral("无法连接服务器，请检查网络后点击重试。"));
        productCombo->setEnabled(false);
        // Not "检测中..." for ever: nothing is being checked until the list arrives.
        requirementLabel->setText(QStringLiteral("暂未获取到版本信息，无法显示推荐配置，请点击上方「重试」。"));
        appendStartupLog(QStringLiteral("products 接口获取失败"));
        return;
    }

    products.clear();
    for (const ApiClient::ProductItem &item : items) {
        if (!item.name.contains(QLatin1String("Tessara"), Qt::CaseInsensitive))
            continue;
        ProductEntry entry;
        entry.id = item.id;
        entry.name = item.name;
        entry.version = item.version;
        entry.brief = item.brief;
        entry.price = item.price;
        entry.requirement = requirementForYear(versionYearOf(item.name));
        products.append(entry);
    }

    if (products.isEmpty()) {
        setBanner(true, QStringLiteral("服务器暂未配置 Tessara 商品，请联系管理员在后台添加后再试。"));
        requirementLabel->setText(QStringLiteral("暂无可选版本，无法显示推荐配置。"));
        productCombo->setEnabled(false);
        mainButton->setEnabled(false);
        return;
    }

    // The retry button goes with the banner; its focus would pass to the save field, text selected.
    const bool retryHadFocus = retryButton->hasFocus();
    setBanner(false, QString());
    applyProductList();
    compatWarningSuppressed = false;
    productsLoaded = true;
    // A download may already run, taken up from my orders while the list could not be loaded.
    refreshInputs();
    if (retryHadFocus && productCombo->isEnabled())
        productCombo->setFocus(Qt::OtherFocusReason);
    updateMainButton();
    appendStartupLog(QStringLiteral("商品加载成功：服务器 %1 个，含 Tessara %2 个").arg(items.size()).arg(products.size()));
    // A lookup that failed while the backend was away is made now.
    lookUpReturningCustomer(phoneEdit->text().trimmed());
}

void MainWindow::applyProductList()
{
    QVector<const VersionRequirement *> requirements;
    requirements.reserve(products.size());
    for (const ProductEntry &entry : qAsConst(products))
        requirements.append(entry.requirement);
    recommendedIndex = machineFacts ? recommendedProductIndex(requirements, *machineFacts)
                                    : recommendedProductIndex(requirements);

    const bool wasBlocked = productCombo->blockSignals(true);
    productCombo->clear();
    for (int i = 0; i < products.size(); ++i)
        productCombo->addItem(i == recommendedIndex ? products[i].name + QStringLiteral("  [推荐]") : products[i].name);
    productCombo->setCurrentIndex(recommendedIndex);
    productCombo->blockSignals(wasBlocked);

    if (productCombo->view() && productCombo->width() >= 1)
        productCombo->view()->setMaximumWidth(productCombo->width());

    currentProduct = products.value(recommendedIndex);
    updateRequirementText();
    updateSizeEstimate();
    appendStartupLog(QStringLiteral("推荐版本：%1（兼容检测：%2）")
                         .arg(currentProduct.name,
                              isCompatibleHere(currentProduct.requirement) ? QStringLiteral("通过")
                                                                           : QStringLiteral("不兼容（兜底）")));
}

void MainWindow::onProductChanged(int index)
{
    if (index < 0 || index >= products.size())
        return;
    const ProductEntry &entry = products.at(index);
    if (entry.id != currentProduct.id) {
        downloadLinkKnown = false;
        downloadUrl.clear();
        downloadFileName.clear();
        downloadDesc.clear();
        downloadedFilePath.clear();
    }
    currentProduct = entry;
    updateRequirementText();
    updateSizeEstimate();

    if (!compatWarningSuppressed && entry.requirement) {
        const QStringList reasons = incompatibilityReasonsOf(*entry.requirement);
        if (!reasons.isEmpty()) {
            const QString recommendedName = recommendedIndex >= 0 && recommendedIndex < products.size()
                                                ? products.at(recommendedIndex).name
                                                : QStringLiteral("推荐版本");
            QMessageBox::information(this, QStringLiteral("兼容性警告"),
                                     QStringLiteral("该版本与您的系统不兼容：\n%1\n\n已为您回退到推荐版本「%2」。")
                                         .arg(reasons.join(QLatin1Char('\n')), recommendedName));
            fallBackToRecommended();
            return;
        }
    }
    updateMainButton();
}

void MainWindow::fallBackToRecommended()
{
    int target = 0;
    if (recommendedIndex >= 0 && recommendedIndex < products.size()
        && isCompatibleHere(products.at(recommendedIndex).requirement)) {
        target = recommendedIndex;
    } else {
        int bestYear = -1;
        for (int i = 0; i < products.size(); ++i) {
            const VersionRequirement *requirement = products.at(i).requirement;
            if (requirement && isCompatibleHere(requirement) && requirement->year > bestYear) {
                bestYear = requirement->year;
                target = i;
            }
        }
    }

    const bool wasBlocked = productCombo->blockSignals(true);
    productCombo->setCurrentIndex(target);
    productCombo->blockSignals(wasBlocked);
    currentProduct = products.value(target);
    updateRequirementText();
    updateSizeEstimate();
    updateMainButton();
}

void MainWindow::updateRequirementText()
{
    const VersionRequirement *requirement = currentProduct.requirement;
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
    if (!incompatibilityReasonsOf(*requirement).isEmpty())
        lines << QStringLiteral("<span style='color:#E60012;'>当前系统可能不满足该版本要求</span>");
    requirementLabel->setText(lines.join(QStringLiteral("<br>")));
}

void MainWindow::updateSizeEstimate()
{
    const double mb = packageSizeMegabytes(currentProduct.brief);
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

bool MainWindow::validatePhone()
{
    return checkPhoneField(QStringLiteral("请输入您的手机号"));
}

bool MainWindow::checkPhoneField(const QString &emptyText)
{
    const QString phone = phoneEdit->text().trimmed();
    if (phone.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("提示"), emptyText);
        phoneEdit->setFocus(Qt::OtherFocusReason);
        return false;
    }
    if (!isValidPhone(phone)) {
        QMessageBox::warning(this, QStringLiteral("格式错误"),
                             QStringLiteral("您输入的手机号格式不正确，请检查后重新输入。\n\n")
                                 + QStringLiteral("手机号格式：11位数字，以1开头（例如：13812345678）"));
        phoneEdit->setFocus(Qt::OtherFocusReason);
        return false;
    }
    return true;
}

void MainWindow::onBrowseSavePath()
{
    const QString current = savePathEdit->text();
    const QString start = current.isEmpty() ? QDir::homePath() : current;
    const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("请选择 Tessara 安装包的保存位置"), start,
                                                             QFileDialog::ShowDirsOnly);
    if (!chosen.isEmpty())
        savePathEdit->setText(chosen);
}

void MainWindow::onPhoneReturnPressed()
{
    if (mainButton->isEnabled())
        onMainButtonClicked();
}

void MainWindow::onMainButtonClicked()
{
    const MainButtonMeaning meaning = mainButtonMeaning();
    switch (meaning.action) {
    case MainAction::Busy:
    case MainAction::OrderPending:
        return;
    case MainAction::NotReady:
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("请先选择一个 Tessara 版本。"));
        return;
    case MainAction::OpenLocalArchive:
        appendStartupLog(QStringLiteral("本地已有完整文件，无需重复下载。"));
        openDownloadedArchive();
        return;
    case MainAction::DownloadAdopted:
        startDownload();
        return;
    case MainAction::PaidOrderOfYear: {
        const ApiClient::PaidOrderInfo order = *meaning.paidOrder;
        if (order.url.isEmpty()) {
            QMessageBox::information(this, QStringLiteral("提示"),
                                     QStringLiteral("该订单未配置下载地址，请点击侧栏「在线客服」处理。"));
            return;
        }
        // The page stays the selection page; the progress shows in its own panel.
        takeUpOrder(order);
        if (localArchivePath().isEmpty()) {
            startDownload();
        } else {
            appendStartupLog(QStringLiteral("本地已有完整文件，直接打开（老顾客）"));
            openDownloadedArchive();
        }
        return;
    }
    case MainAction::Buy:
        break;
    }
    if (savePathEdit->text().trimmed().isEmpty()) {
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("请选择保存位置。"));
        return;
    }
    if (!validatePhone())
        return;
    orderPhone = phoneEdit->text().trimmed();
    saveRememberedPhone(orderPhone);
    orderAfterLookup(currentProduct);
}

void MainWindow::orderAfterLookup(const ProductEntry &product)
{
    if (lookedUpPhone == orderPhone) {
        requestOrder(product);
        return;
    }
    // Whether this number has paid for the version already is not known (its lookup failed or has
    // not answered yet): ask first, so that nobody is charged twice for what they own.
    const int attempt = ++orderAttempt;
    orderRequestPending = true;
    updateMainButton();
    refreshInputs();
    const QString phone = orderPhone;
    api->fetchOrders(phone, [this, attempt, phone, product](const QVector<ApiClient::PaidOrderInfo> &items, bool ok) {
        if (attempt != orderAttempt)
            return;
        orderRequestPending = false;
        refreshInputs();
        if (!ok) {
            QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("获取订单失败，请检查网络后重试。"));
            updateMainButton();
            return;
        }
        applyPaidOrders(phone, items);
        // Bought before: the main button now offers that order instead of a second purchase.
        if (mainButtonMeaning().action == MainAction::Buy)
            requestOrder(product);
    });
}
