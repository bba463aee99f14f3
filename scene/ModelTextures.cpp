// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "ModelTextures.h"

#include <assimp/material.h>
#include <assimp/scene.h>
#include <assimp/texture.h>

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace korvane {
namespace demo {
namespace loader {

namespace {

// Textures: each image within 8192 × 8192 pixels and a file of 256 MB, all of a model's
// together within 512 MB decoded, so that a model's textures cannot take all memory.
constexpr int maximumTextureSide = 8192;
constexpr unsigned maximumTextureFileBytes = 256u << 20;
constexpr std::size_t maximumTextureBytes = std::size_t(512) << 20;

// Files made on Windows name their images in any case (3DS in capitals, as DOS did): each part
// of @p path that no entry of its folder has as written is the one entry whose name differs
// from it only in case, if there is one.
QString inAnyCase(const QDir &folder, const QString &path)
{
    QString found = folder.path();
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QString next = found + QLatin1Char('/') + part;
        if (part == QLatin1String(".") || part == QLatin1String("..") || QFileInfo::exists(next)) {
            found = next;
            continue;
        }
        QStringList same;
        const QDir::Filters kinds = QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot;
        for (const QString &entry : QDir(found).entryList(kinds)) {
            if (entry.compare(part, Qt::CaseInsensitive) == 0)
                same << entry;
        }
        found = same.size() == 1 ? found + QLatin1Char('/') + same.front() : next;
    }
    return found;
}

} // namespace

TextureReader::TextureReader(const aiScene *scene, const std::string &fileName,
                             std::vector<SceneTexture> *textures)
    : m_scene(scene), m_textures(textures)
{
    const QFileInfo model(QFile::decodeName(fileName.c_str()));
    m_folder = QFileInfo(model.absolutePath()).canonicalFilePath();
}

int TextureReader::baseColour(const aiMaterial *material, unsigned *uvChannel)
{
    aiString path;
    unsigned channel = 0;
    if (material->GetTexture(aiTextureType_BASE_COLOR, 0, &path, nullptr, &channel) != AI_SUCCESS
        && material->GetTexture(aiTextureType_DIFFUSE, 0, &path, nullptr, &channel) != AI_SUCCESS)
        return -1;
    *uvChannel = channel;
    const std::string key = path.C_Str();
    const auto known = m_known.find(key);
    if (known != m_known.end())
        return known->second;
    const QImage image = read(key);
    const int index = image.isNull() ? -1 : add(image);
    m_known.emplace(key, index);
    return index;
}

QImage TextureReader::read(const std::string &path)
{
    // "*0", or the file name that an embedded image had.
    if (const aiTexture *embedded = m_scene->GetEmbeddedTexture(path.c_str()))
        return readEmbedded(*embedded);
    const QString file = locate(QString::fromUtf8(path.c_str()));
    if (file.isEmpty())
        return QImage();
    QFile device(file);
    if (!device.open(QIODevice::ReadOnly))
        return QImage();
    QImageReader reader(&device);
    return decode(reader);
}

// Where the image is that the model names: the path within the model's folder, or else the
// file of that name in the model's folder. The model picks a file to read, and a model may
// come from anywhere: an absolute path, or one that leads out of the folder (by "..", or by
// a symbolic link), counts by its file name only, and URLs are not followed.
QString TextureReader::locate(QString path) const
{
    if (m_folder.isEmpty() || path.isEmpty() || path.contains(QLatin1String("://"))
        || path.startsWith(QLatin1String("data:"), Qt::CaseInsensitive))
        return QString();
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const bool absolute = path.startsWith(QLatin1Char('/'))
        || (path.size() >= 2 && path[0].isLetter() && path[1] == QLatin1Char(':'));
    QStringList candidates;
    if (!absolute)
        candidates << path;
    const QString name = path.section(QLatin1Char('/'), -1);
    if (!name.isEmpty() && name != path)
        candidates << name;
    const QDir folder(m_folder);
    for (const QString &candidate : qAsConst(candidates)) {
        const QFileInfo info(inAnyCase(folder, candidate));
        const QString canonical = info.canonicalFilePath();
        const QString inside
            = m_folder.endsWith(QLatin1Char('/')) ? m_folder : m_folder + QLatin1Char('/');
        if (!canonical.startsWith(inside))
            continue;
        const QFileInfo target(canonical);
        if (target.isFile() && target.size() <= maximumTextureFileBytes)
            return canonical;
    }
    return QString();
}

QImage TextureReader::readEmbedded(const aiTexture &texture)
{
    // Compressed: a whole image file of mWidth bytes.
    if (texture.mHeight == 0) {
        if (!texture.pcData || texture.mWidth == 0 || texture.mWidth > maximumTextureFileBytes)
            return QImage();
        QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(texture.pcData),
                                                   int(texture.mWidth));
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        return decode(reader);
    }
    const QSize size(int(std::min<unsigned>(texture.mWidth, maximumTextureSide + 1)),
                     int(std::min<unsigned>(texture.mHeight, maximumTextureSide + 1)));
    if (!texture.pcData || !fits(size))
        return QImage();
    QImage image(size, QImage::Format_RGBA8888);
    for (int y = 0; y < size.height(); ++y) {
        std::uint8_t *row = image.scanLine(y);
        const aiTexel *texel = texture.pcData + std::size_t(y) * std::size_t(size.width());
        for (int x = 0; x < size.width(); ++x, ++texel, row += 4) {
            row[0] = texel->r;
            row[1] = texel->g;
            row[2] = texel->b;
            row[3] = texel->a;
        }
    }
    return image;
}

bool TextureReader::fits(QSize size) const
{
    return size.isValid() && !size.isEmpty() && size.width() <= maximumTextureSide
        && size.height() <= maximumTextureSide
        && m_bytes + 4 * std::size_t(size.width()) * std::size_t(size.height())
        <= maximumTextureBytes;
}

// The image's size comes from its header, before it is decoded.
QImage TextureReader::decode(QImageReader &reader) const
{
    reader.setAutoTransform(false);
    if (!fits(reader.size()))
        return QImage();
    const QImage image = reader.read();
    return !image.isNull() && fits(image.size()) ? image : QImage();
}

int TextureReader::add(const QImage &image)
{
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    SceneTexture texture;
    texture.width = rgba.width();
    texture.height = rgba.height();
    const std::size_t rowBytes = 4 * std::size_t(texture.width);
    texture.rgba.resize(rowBytes * std::size_t(texture.height));
    for (int y = 0; y < texture.height; ++y)
        std::memcpy(texture.rgba.data() + rowBytes * std::size_t(y), rgba.constScanLine(y),
                    rowBytes);
    m_bytes += texture.rgba.size();
    m_textures->push_back(std::move(texture));
    return int(m_textures->size() - 1);
}

} // namespace loader
} // namespace demo
} // namespace korvane
