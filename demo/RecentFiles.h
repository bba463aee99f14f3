// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_DEMO_RECENTFILES_H
#define KORVANE_DEMO_RECENTFILES_H

#include <QString>
#include <QStringList>

namespace korvane {
namespace demo {

/**
 * @brief The model files opened last, newest first, kept in the demo's settings.
 *
 * The list lives in QSettings under the organisation "KorvaneGraphics" and the application
 * "korvane-demo" (on Linux ~/.config/KorvaneGraphics/korvane-demo.conf), so every run of the
 * demo shares it. Files are kept by their absolute path, each once, at most maximum() of them.
 *
 * @code
 * korvane::demo::RecentFiles recent;
 * recent.add(fileName); // after it opened
 * for (const QString &file : recent.files())
 *     menu->addAction(file);
 * @endcode
 */
class RecentFiles
{
public:
    static constexpr int maximum() { return 8; }

    /// The files, newest first.
    QStringList files() const;
    /// Puts @p file first, taking it out of where it was, and drops the oldest beyond maximum().
    void add(const QString &file);
    /// Takes @p file out of the list.
    void remove(const QString &file);

private:
    void store(const QStringList &files);
};

} // namespace demo
} // namespace korvane

#endif // KORVANE_DEMO_RECENTFILES_H
