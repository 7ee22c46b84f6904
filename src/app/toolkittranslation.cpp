#include "toolkittranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QStringList>
#include <QTranslator>

#include <memory>

bool installToolkitTranslation(QCoreApplication &application)
{
    // Debian ships qtbase_zh_CN.qm; the one-file Windows program carries it in its resources; a Windows
    // deployment carries the merged qt_zh_CN.qm in the translations folder beside the program, where the
    // deployed toolkit's own path points as well.
    const QStringList folders = {QStringLiteral(":/translations"),
                                 QLibraryInfo::location(QLibraryInfo::TranslationsPath),
                                 QCoreApplication::applicationDirPath() + QStringLiteral("/translations")};
    const QStringList names = {QStringLiteral("qtbase_zh_CN"), QStringLiteral("qt_zh_CN")};
    for (const QString &folder : folders) {
        for (const QString &name : names) {
            auto translator = std::make_unique<QTranslator>();
            if (!translator->load(name, folder))
                continue;
            translator->setParent(&application);
            return QCoreApplication::installTranslator(translator.release());
        }
    }
    return false;
}
