/*
 * Builds the storefront's HTML as strings: a page function fills a body fragment and hands it to
 * one shared frame, which adds the head, the styles and the card around it. Nothing here keeps
 * state or reads the store; callers pass in the orders and products to show. Escaping is divided:
 * the frame escapes the title but inserts the body as it is, so text from an order or product must
 * be escaped while the fragment is built.
 */
#include "pages.h"

#include <QDateTime>

namespace pages {

namespace {

// Title and body go in through a single arg call, which replaces both markers in one pass, so a %1
// inside a product name is not taken for a marker. The percent signs in the styles are followed by
// a semicolon, not a digit, and stay as they are. Keep both points when editing.
QString page(const QString &title, const QString &body)
{
    return QStringLiteral("<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
                          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                          "<title>%1</title><style>"
                          "body{font-family:sans-serif;background:#F5F5F0;color:#1A1A1A;margin:0;padding:24px;}"
                          ".card{max-width:520px;margin:0 auto;background:#FFFFFF;border:1px solid #E0E0E0;"
                          "border-radius:6px;padding:20px 24px;}"
                          ".sim{background:#FFF9C4;border:1px solid #E6D96B;border-radius:4px;padding:10px 12px;"
                          "font-size:14px;margin-bottom:16px;}"
                          "table{border-collapse:collapse;width:100%;margin:12px 0;}"
                          "td{padding:6px 4px;border-bottom:1px solid #EEEEEE;font-size:14px;}"
                          "td.k{color:#555555;width:30%;}"
                          ".price{color:#E60012;font-weight:bold;}"
                          ".paid{color:#2E9E44;font-weight:bold;}"
                          "button{width:100%;height:44px;font-size:16px;background:#1A1A1A;color:#FFFFFF;"
                          "border:none;border-radius:4px;cursor:pointer;}"
                          "a{color:#1A73E8;}"
                          "</style></head><body><div class=\"card\">%2</div></body></html>\n")
        .arg(title.toHtmlEscaped(), body);
}

// Keeps the first three and last four of exactly 11 characters: 12345678901 becomes 123****8901.
// Any other length is shown in full.
QString maskedPhone(const QString &phone)
{
    return phone.size() == 11 ? phone.left(3) + QStringLiteral("****") + phone.right(4) : phone;
}

// Only 1 selects WeChat; every other value is shown as Alipay.
QString methodName(int type)
{
    return type == 1 ? QStringLiteral("微信支付") : QStringLiteral("支付宝支付");
}

} // namespace

// Shows the server's local time, without naming the zone.
QString formatTime(qint64 secondsSinceEpoch)
{
    return QDateTime::fromSecsSinceEpoch(secondsSinceEpoch).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Works in whole cents to avoid rounding. The remainder is padded to two digits, so 1905 gives
// 19.05 and 500 gives 5.00.
QString formatYuan(int cents)
{
    return QStringLiteral("%1.%2").arg(cents / 100).arg(cents % 100, 2, 10, QLatin1Char('0'));
}

// The heading names the method from payType, the one this page was opened for, while the status
// row of a paid order names order.payby, the one recorded with the payment. The two can differ.
QString payPage(const Order &order, int payType)
{
    QString rows
        = QStringLiteral("<tr><td class=\"k\">订单号</td><td>%1</td></tr>"
                         "<tr><td class=\"k\">商品</td><td>%2</td></tr>"
                         "<tr><td class=\"k\">金额</td><td class=\"price\">￥%3</td></tr>"
                         "<tr><td class=\"k\">绑定手机号</td><td>%4</td></tr>"
                         "<tr><td class=\"k\">下单时间</td><td>%5</td></tr>")
              .arg(order.orderSn.toHtmlEscaped(), order.productName.toHtmlEscaped(), formatYuan(order.priceCents),
                  maskedPhone(order.phone).toHtmlEscaped(), formatTime(order.createdAt));
    // The form exists only while the order is unpaid; a paid order gets a notice in its place, so
    // reloading the page after payment offers no second button.
    QString action;
    if (order.paid) {
        rows += QStringLiteral("<tr><td class=\"k\">状态</td><td class=\"paid\">已支付（%1，%2）</td></tr>")
                    .arg(methodName(order.payby), formatTime(order.paidAt));
        action = QStringLiteral("<p>订单已标记为已支付，安装助手会在几秒内确认并开始提供下载。</p>");
    } else {
        rows += QStringLiteral("<tr><td class=\"k\">状态</td><td>待支付</td></tr>");
        // The order number travels in the path and the method in a hidden field, so the handler of
        // the post gets both without any session.
        action = QStringLiteral("<form method=\"post\" action=\"/pay/%1\">"
                                "<input type=\"hidden\" name=\"type\" value=\"%2\">"
                                "<button type=\"submit\">模拟支付：将订单标记为已支付</button></form>")
                     .arg(order.orderSn.toHtmlEscaped())
                     .arg(payType);
    }
    return page(QStringLiteral("模拟支付 · Tessara 演示商店"),
        QStringLiteral("<h2>模拟支付（%1）</h2>"
                       "<div class=\"sim\"><b>这是模拟支付，不会产生任何真实扣款。</b><br>"
                       "Simulated payment: the button below only marks this order as paid in the demo "
                       "storefront. No money changes hands.</div>"
                       "<table>%2</table>%3")
            .arg(methodName(payType), rows, action));
}

// Expects the bare base64 text of a PNG, without the data: prefix, which is added here. It is
// inserted without escaping, as the base64 alphabet has no character special to HTML.
QString servicePage(const QString &serviceQrBase64)
{
    return page(QStringLiteral("在线客服 · Tessara 演示商店"),
        QStringLiteral("<h2>在线客服（演示）</h2>"
                       "<div class=\"sim\">这是演示商店的客服页面，没有真人客服值守。</div>"
                       "<p><img alt=\"客服二维码\" width=\"200\" height=\"200\" src=\"data:image/png;base64,%1\"></p>"
                       "<p>付款后如遇安装或激活问题，请提供您的手机号或订单号。</p>")
            .arg(serviceQrBase64));
}

QString tutorialPage(const Product &product)
{
    // The name is passed unescaped in the title, because page escapes it; escaping here as well
    // would show entities such as &amp; to the reader. In the body the same name has to be escaped
    // on the spot.
    return page(QStringLiteral("安装教程 · %1").arg(product.name),
        QStringLiteral("<h2>%1 安装教程（演示）</h2>"
                       "<ol><li>在安装助手中下载安装包 %2。</li>"
                       "<li>安装助手会自动解压到安装包旁的「_解压」文件夹。</li>"
                       "<li>演示安装包只包含示例文件，不需要运行任何程序。</li></ol>")
            .arg(product.name.toHtmlEscaped(), product.file.toHtmlEscaped()));
}

// Lists products in the order given; an empty list leaves an empty table and the rest of the page
// intact.
QString indexPage(const QVector<Product> &products)
{
    QString rows;
    for (const Product &p : products)
        rows += QStringLiteral("<tr><td>%1</td><td class=\"price\">￥%2</td><td>%3</td></tr>")
                    .arg(p.name.toHtmlEscaped(), formatYuan(p.priceCents), p.brief.toHtmlEscaped());
    return page(QStringLiteral("Tessara 演示商店"),
        QStringLiteral("<h2>Tessara 演示商店</h2>"
                       "<div class=\"sim\">演示用商店：订单与支付均为模拟。</div>"
                       "<table>%1</table><p><a href=\"/service\">在线客服</a></p>")
            .arg(rows));
}

// One text serves for both a missing page and an unknown order. It builds only the HTML; the 404
// status is not set here.
QString notFoundPage()
{
    return page(QStringLiteral("未找到"), QStringLiteral("<h2>未找到</h2><p>没有这个页面或订单。</p>"));
}

} // namespace pages
