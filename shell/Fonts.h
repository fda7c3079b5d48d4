// The sans fonts of the windows, at the pixel sizes the layout was made for,
// from the nearest family installed.
#pragma once

#include <QFont>
#include <QFontDatabase>
#include <QStringList>

#include <initializer_list>

namespace krestel {

namespace detail {
inline QString FirstInstalled(std::initializer_list<const char*> candidates)
{
    const QStringList installed = QFontDatabase::families();
    for (const char* candidate : candidates)
        if (installed.contains(candidate))
            return QString(candidate);
    return QString();
}
}  // namespace detail

inline QFont SansFont(int pixelSize, bool bold = false)
{
    static const QString family = detail::FirstInstalled({"Liberation Sans", "Arimo", "DejaVu Sans"});
    QFont font(family);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

// The narrow cut, for texts that must fit a width laid out for a narrower
// bitmap font.
inline QFont NarrowSansFont(int pixelSize)
{
    static const QString family =
        detail::FirstInstalled({"Liberation Sans Narrow", "Arial Narrow", "DejaVu Sans Condensed", "Liberation Sans"});
    QFont font(family);
    font.setPixelSize(pixelSize);
    return font;
}

}  // namespace krestel
