// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_DEMO_MODELTEXTURES_H
#define KORVANE_DEMO_MODELTEXTURES_H

#include "SceneModel.h"

#include <QImage>
#include <QString>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

class QImageReader;
struct aiMaterial;
struct aiScene;
struct aiTexture;

namespace korvane {
namespace demo {
namespace loader {

// The images that materials give their base colour with: each read once, however many
// materials use it, within the limits of the size and of the memory that textures may take.
class TextureReader
{
public:
    TextureReader(const aiScene *scene, const std::string &fileName,
                  std::vector<SceneTexture> *textures);

    // The texture of the material's base colour, and in @p uvChannel the texture coordinates
    // it takes; -1 if it has none, or none that can be shown.
    int baseColour(const aiMaterial *material, unsigned *uvChannel);

private:
    QImage read(const std::string &path);
    QString locate(QString path) const;
    QImage readEmbedded(const aiTexture &texture);
    bool fits(QSize size) const;
    QImage decode(QImageReader &reader) const;
    int add(const QImage &image);

    const aiScene *m_scene;
    std::vector<SceneTexture> *m_textures;
    QString m_folder; // canonical; empty if the model's folder cannot be found
    std::map<std::string, int> m_known;
    std::size_t m_bytes = 0;
};

} // namespace loader
} // namespace demo
} // namespace korvane

#endif // KORVANE_DEMO_MODELTEXTURES_H
