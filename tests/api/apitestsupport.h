#pragma once

#include "startuplogwatch.h"
#include "testhttpserver.h"

#include "diag/logging.h"

#include <QFile>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QStringList>
#include <QTest>

// The lines that startup_log.txt beside the test executable gained since construction, without
// Waits (bounded) for the first emission, then gives a wrong second one settleMs to show up.
inline bool waitForExactlyOne(QSignalSpy &spy, int settleMs = 100, int timeoutMs = 10000)
{
    if (spy.isEmpty() && !spy.wait(timeoutMs))
        return false;
    QTest::qWait(settleMs);
    return spy.size() == 1;
}

// An http-and-https test server whose certificate this process trusts, so that a fresh client's
// first https request reaches it.
inline void startTrustedDualServer(TestHttpServer &server)
{
    QVERIFY(server.start());
    server.trustCertificateInDefaultSslConfiguration();
}

inline QList<QByteArray> schemesOf(const QList<TestHttpServer::Request> &requests)
{
    QList<QByteArray> schemes;
    for (const auto &r : requests)
        schemes.append(r.scheme);
    return schemes;
}
