#pragma once

#include <QString>

// An 11-digit mainland-China mobile number: 1, then 3 to 9, then nine digits (text trimmed first).
bool isValidPhone(const QString &text);

// A number as typed or pasted ("138 1234 5678", "138-1234-5678"): spaces and dashes go, then the
// field's limit of 11 characters applies.
QString phoneFieldText(const QString &typed);
