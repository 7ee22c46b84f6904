#pragma once

#include "api/apiclient.h"
#include "compat/systemprobe.h"
#include "flow/floweffects.h"
#include "flow/productentry.h"

#include <QString>
#include <QVector>

#include <optional>

// The versions on offer and the one selected: the backend's product list kept to the sold
// application, each with its requirement row, the version recommended for this machine, the
// selection, and what the page says while no list is there.
class Catalogue
{
public:
    // What a new list keeps of the selection before it.
    struct Kept
    {
        bool selection = false; // an order or a transfer stands on the version selected
        QString takenUpName;    // else the version of this order, when nothing was selected yet
    };

    explicit Catalogue(std::optional<MachineFacts> machine);

    // A list is asked for with this token: the banner says it loads.
    void loading(int token);
    int loadingToken() const { return m_token; }
    // No compatibility warning until a list is there (one is applied with the warning back on).
    void suppressWarning() { m_warningSuppressed = true; }
    // The list asked for has answered; true when it was applied. Its log lines go to effects.
    bool answered(const QVector<ApiClient::ProductItem> &items, bool ok, const Kept &kept, FlowEffects &effects);

    void select(int index);
    // The box for a version this machine may not run, picked by the user; none when it runs it.
    std::optional<FlowBox> incompatibilityBox(const ProductEntry &product) const;
    // The recommended version when this machine runs it, else the newest one it runs, else the first.
    int fallbackIndex() const;
    // The version an order was bought as: by product id, then by the exact name, then by the year
    // (a selection of that year stays); -1 when none is on offer.
    int versionIndexOf(const ApiClient::PaidOrderInfo &order, int productId) const;

    const QVector<ProductEntry> &products() const { return m_products; }
    int listRevision() const { return m_revision; }
    int recommendedIndex() const { return m_recommended; }
    int selectedIndex() const { return m_selected; }
    const ProductEntry &current() const { return m_current; }
    bool loaded() const { return m_loaded; }
    QString banner() const { return m_banner; }
    QString requirementNotice() const { return m_requirementNotice; }

private:
    bool compatible(const VersionRequirement *requirement) const;

    std::optional<MachineFacts> m_machine;
    QVector<ProductEntry> m_products;
    int m_revision = 0;
    int m_recommended = 0;
    int m_selected = -1;
    ProductEntry m_current;
    bool m_loaded = false;
    bool m_warningSuppressed = true;
    int m_token = 0; // the list on its way
    QString m_banner;
    QString m_requirementNotice;
};
