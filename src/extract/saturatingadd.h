#pragma once

#include <QtGlobal>

#include <limits>

// Sizes declared by an archive are outside input: a hostile sum must not wrap round to a small total.
inline quint64 saturatingAdd(quint64 a, quint64 b)
{
    return b > std::numeric_limits<quint64>::max() - a ? std::numeric_limits<quint64>::max() : a + b;
}
