// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "RecentFiles.h"

#include <QFileInfo>
#include <QSettings>

namespace korvane {
namespace demo {

namespace {

// Keeps a short list of paths in QSettings: each change reads the list through files(), edits the
// copy and writes it back whole through store().
const char *const organisation = "KorvaneGraphics";
const char *const application = "korvane-demo";
const char *const key = "recentModels";

QString absolute(const QString &file)
{
    return QFileInfo(file).absoluteFilePath();
}

} // namespace

QStringList RecentFiles::files() const
{
    const QSettings settings(QString::fromLatin1(organisation), QString::fromLatin1(application));
    QStringList files = settings.value(QLatin1String(key)).toStringList();
    // Stored entries may be empty, repeated or too many, so the list is tidied on each read.
    files.removeAll(QString());
    files.removeDuplicates();
    return files.mid(0, maximum());
}

void RecentFiles::add(const QString &file)
{
    const QString path = absolute(file);
    QStringList list = files();
    // Removing before prepending moves a known file to the front instead of listing it twice.
    list.removeAll(path);
    list.prepend(path);
    store(list.mid(0, maximum()));
}

void RecentFiles::remove(const QString &file)
{
    QStringList list = files();
    // Also matches an entry stored exactly as given.
    list.removeAll(file);
    list.removeAll(absolute(file));
    store(list);
}

void RecentFiles::store(const QStringList &files)
{
    QSettings settings(QString::fromLatin1(organisation), QString::fromLatin1(application));
    settings.setValue(QLatin1String(key), files);
    // Writes now, not at some later time.
    settings.sync();
}

} // namespace demo
} // namespace korvane
