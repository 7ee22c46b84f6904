#pragma once

class QCoreApplication;

// Loads the toolkit's own Chinese texts (standard buttons "确定" and "取消", the file dialog) into the
// application, from the toolkit's translations folder. False when no translation was found; the
// program then shows the toolkit's English texts and nothing else changes.
bool installToolkitTranslation(QCoreApplication &application);
