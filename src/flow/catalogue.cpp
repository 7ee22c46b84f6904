#include "catalogue.h"

#include "compat/versionrequirement.h"

Catalogue::Catalogue(std::optional<MachineFacts> machine)
    : m_machine(std::move(machine))
{
}

bool Catalogue::compatible(const VersionRequirement *requirement) const
{
    return m_machine ? isCompatible(requirement, *m_machine) : isCompatible(requirement);
}

void Catalogue::loading(int token)
{
    m_banner = QStringLiteral("正在从服务器加载商品列表...");
    if (!m_loaded)
        m_requirementNotice = QStringLiteral("检测中...");
    m_token = token;
}

bool Catalogue::answered(const QVector<ApiClient::ProductItem> &items, bool ok, const Kept &kept, FlowEffects &effects)
{
    m_token = 0;
    if (!ok) {
        m_banner = QStringLiteral("无法连接服务器，请检查网络后点击重试。");
        // Not "检测中..." for ever: nothing is being checked until the list arrives.
        m_requirementNotice = QStringLiteral("暂未获取到版本信息，无法显示推荐配置，请点击上方「重试」。");
        effects << Effect::Log {QStringLiteral("products 接口获取失败")};
        return false;
    }

    QVector<ProductEntry> offered;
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
        offered.append(entry);
    }
    if (offered.isEmpty()) {
        m_banner = QStringLiteral("服务器暂未配置 Tessara 商品，请联系管理员在后台添加后再试。");
        m_requirementNotice = QStringLiteral("暂无可选版本，无法显示推荐配置。");
        return false;
    }

    m_banner.clear();
    m_requirementNotice.clear();
    const int keptId = m_current.id;
    m_products = offered;
    ++m_revision;
    QVector<const VersionRequirement *> requirements;
    for (const ProductEntry &entry : qAsConst(m_products))
        requirements.append(entry.requirement);
    m_recommended = m_machine ? recommendedProductIndex(requirements, *m_machine) : recommendedProductIndex(requirements);

    // A selection that an order or a transfer stands on stays, and an order taken up shows its
    // version; otherwise the recommended version.
    int index = m_recommended;
    if (kept.selection) {
        for (int i = 0; i < m_products.size(); ++i) {
            if (m_products.at(i).id == keptId)
                index = i;
        }
    }
    if (keptId == 0 && !kept.takenUpName.isEmpty()) {
        for (int i = 0; i < m_products.size(); ++i) {
            if (orderIsFor(kept.takenUpName, m_products.at(i))) {
                index = i;
                break;
            }
        }
    }
    m_selected = index;
    m_current = m_products.value(index);
    const ProductEntry &recommended = m_products.at(m_recommended);
    effects << Effect::Log {QStringLiteral("推荐版本：%1（兼容检测：%2）")
                                .arg(recommended.name, compatible(recommended.requirement)
                                                           ? QStringLiteral("通过")
                                                           : QStringLiteral("不兼容（兜底）"))};
    m_warningSuppressed = false;
    m_loaded = true;
    effects << Effect::Log {QStringLiteral("商品加载成功：服务器 %1 个，含 Tessara %2 个").arg(items.size()).arg(m_products.size())};
    return true;
}

void Catalogue::select(int index)
{
    m_selected = index;
    m_current = m_products.at(index);
}

std::optional<FlowBox> Catalogue::incompatibilityBox(const ProductEntry &product) const
{
    if (m_warningSuppressed || !product.requirement)
        return std::nullopt;
    const QStringList reasons = m_machine ? incompatibilityReasons(*product.requirement, *m_machine)
                                          : incompatibilityReasons(*product.requirement);
    if (reasons.isEmpty())
        return std::nullopt;
    const QString recommendedName = m_recommended >= 0 && m_recommended < m_products.size()
                                        ? m_products.at(m_recommended).name
                                        : QStringLiteral("推荐版本");
    return FlowBox {FlowBox::Kind::Information, QStringLiteral("兼容性警告"),
                    QStringLiteral("该版本与您的系统不兼容：\n%1\n\n已为您回退到推荐版本「%2」。")
                        .arg(reasons.join(QLatin1Char('\n')), recommendedName)};
}

int Catalogue::fallbackIndex() const
{
    if (m_recommended >= 0 && m_recommended < m_products.size() && compatible(m_products.at(m_recommended).requirement))
        return m_recommended;
    int target = 0;
    int bestYear = -1;
    for (int i = 0; i < m_products.size(); ++i) {
        const VersionRequirement *requirement = m_products.at(i).requirement;
        if (requirement && compatible(requirement) && requirement->year > bestYear) {
            bestYear = requirement->year;
            target = i;
        }
    }
    return target;
}

int Catalogue::versionIndexOf(const ApiClient::PaidOrderInfo &order, int productId) const
{
    for (int i = 0; productId != 0 && i < m_products.size(); ++i) {
        if (m_products.at(i).id == productId)
            return i;
    }
    for (int i = 0; !order.name.isEmpty() && i < m_products.size(); ++i) {
        if (m_products.at(i).name == order.name)
            return i;
    }
    if (order.name.isEmpty())
        return -1;
    // By the year alone: a selection of that year stays, else the first version of it.
    if (m_selected >= 0 && m_selected < m_products.size() && orderIsFor(order.name, m_products.at(m_selected)))
        return m_selected;
    for (int i = 0; i < m_products.size(); ++i) {
        if (orderIsFor(order.name, m_products.at(i)))
            return i;
    }
    return -1;
}
