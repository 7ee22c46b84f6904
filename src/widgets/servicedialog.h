#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QUrl;

// The "联系客服" window: the customer-service WeChat QR code sent by the backend, a button that
// opens the online customer service and a note to have the phone or order number ready.
class ServiceDialog : public QDialog
{
    Q_OBJECT

public:
    // The customer-service data of the init answer: `advice` is the online-service address,
    // `service` the QR picture as Base64 text, bare or as a data address.
    struct Contacts
    {
        QString advice;
        QString service;
    };

    // How the online service is opened, true when it was; null: the desktop's default browser.
    using AddressOpener = std::function<bool(const QUrl &)>;

    explicit ServiceDialog(const Contacts &info, QWidget *parent = nullptr, AddressOpener openAddress = {});
};
