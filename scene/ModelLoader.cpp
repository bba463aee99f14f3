// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "ModelLoader.h"

#include <assimp/Importer.hpp>
#include <assimp/commonMetaData.h>
#include <assimp/config.h>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <new>
#include <unordered_map>

namespace korvane {
namespace demo {

namespace {

// Shading stays smooth across the facets of a curved surface, and turns sharp at a box's edge.
constexpr float smoothingAngle = 60.0f;

// Textures: each image within 8192 × 8192 pixels and a file of 256 MB, all of a model's
// together within 512 MB decoded, so that a model's textures cannot take all memory.
constexpr int maximumTextureSide = 8192;
constexpr unsigned maximumTextureFileBytes = 256u << 20;
constexpr std::size_t maximumTextureBytes = std::size_t(512) << 20;

// For parts without a colour of their own; neighbours in the list differ clearly in hue.
const Vector3 palette[] = {
    {0.85f, 0.50f, 0.20f}, {0.25f, 0.50f, 0.80f}, {0.45f, 0.70f, 0.30f}, {0.80f, 0.28f, 0.32f},
    {0.60f, 0.45f, 0.78f}, {0.85f, 0.74f, 0.30f}, {0.28f, 0.68f, 0.68f}, {0.62f, 0.64f, 0.68f},
};

// One line, whatever Assimp put into its message.
std::string oneLine(std::string text)
{
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    return text;
}

std::string baseName(const std::string &fileName)
{
    const std::size_t slash = fileName.find_last_of('/');
    return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

// Skips the decimal digits at @p i; false if there are none.
bool skipDigits(const std::string &text, std::size_t *i)
{
    const std::size_t start = *i;
    while (*i < text.size() && std::isdigit(static_cast<unsigned char>(text[*i])))
        ++*i;
    return *i > start;
}

// "nodes[1]", "meshes[2]" or "meshes[2]-1".
bool isGltfIndexName(const std::string &name)
{
    for (const char *prefix : {"nodes[", "meshes["}) {
        if (name.rfind(prefix, 0) != 0)
            continue;
        std::size_t i = std::strlen(prefix);
        if (!skipDigits(name, &i) || i >= name.size() || name[i] != ']')
            return false;
        if (++i == name.size())
            return true;
        return name[i] == '-' && skipDigits(name, &++i) && i == name.size();
    }
    return false;
}

// "<STL_BINARY>", "<3DSRoot>" and the like.
bool isPlaceholder(const std::string &name)
{
    if (name.size() < 3 || name.front() != '<' || name.back() != '>')
        return false;
    return std::all_of(name.begin() + 1, name.end() - 1, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
}

// Which of Assimp's readers read the file: their own names for things differ.
enum class Reader { Gltf, Obj, Stl, Ply, Collada, Fbx, ThreeDs, Other };

bool startsWith(const std::string &text, const char *prefix)
{
    return text.rfind(prefix, 0) == 0;
}

bool equalsIgnoringCase(const std::string &a, const char *b)
{
    const std::size_t length = std::strlen(b);
    return a.size() == length && std::equal(a.begin(), a.end(), b, [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x))
                   == std::tolower(static_cast<unsigned char>(y));
           });
}

Reader readerOf(const aiScene *scene, const std::string &fileName)
{
    // Most readers say who they are; the file's extension is for those that do not.
    aiString format;
    if (scene->mMetaData && scene->mMetaData->Get(AI_METADATA_SOURCE_FORMAT, format)) {
        const std::string name = format.C_Str();
        const std::pair<const char *, Reader> readers[] = {{"glTF", Reader::Gltf},
                                                           {"Wavefront Object", Reader::Obj},
                                                           {"Stereolithography", Reader::Stl},
                                                           {"Stanford Polygon", Reader::Ply},
                                                           {"Collada", Reader::Collada},
                                                           {"Autodesk FBX", Reader::Fbx},
                                                           {"Discreet 3DS", Reader::ThreeDs}};
        for (const auto &[prefix, reader] : readers) {
            if (startsWith(name, prefix))
                return reader;
        }
    }
    const std::size_t dot = fileName.find_last_of('.');
    const std::string extension
        = dot == std::string::npos ? std::string() : fileName.substr(dot + 1);
    const std::pair<const char *, Reader> extensions[]
        = {{"gltf", Reader::Gltf}, {"glb", Reader::Gltf},   {"obj", Reader::Obj},
           {"stl", Reader::Stl},   {"ply", Reader::Ply},    {"dae", Reader::Collada},
           {"fbx", Reader::Fbx},   {"3ds", Reader::ThreeDs}};
    for (const auto &[name, reader] : extensions) {
        if (equalsIgnoringCase(extension, name))
            return reader;
    }
    return Reader::Other;
}

bool allDigits(const std::string &text, std::size_t from = 0)
{
    std::size_t i = from;
    return skipDigits(text, &i) && i == text.size();
}

// "mesh002", "Mesh_3", "Geometry-mesh002" and "Geometry-mesh002Node": the ids that exporters
// and converters give geometry the user left nameless, and the nodes made for it.
bool isNumberedMeshId(const std::string &name)
{
    std::string rest = name;
    if (rest.size() > 9 && equalsIgnoringCase(rest.substr(0, 9), "geometry-"))
        rest.erase(0, 9);
    if (rest.size() > 4 && rest.compare(rest.size() - 4, 4, "Node") == 0)
        rest.resize(rest.size() - 4);
    if (rest.size() < 5 || !equalsIgnoringCase(rest.substr(0, 4), "mesh"))
        return false;
    std::size_t i = 4;
    if (rest[i] == '_' || rest[i] == '-')
        ++i;
    return allDigits(rest, i);
}

// A path or a file name, as CAD programs put into an STL file's solid name: "C:\Users\x\a.stl",
// "\\server\share\a.stl", "/home/x/a.stl" or "a.stl".
bool isFilePath(const std::string &name)
{
    if (name.size() >= 3 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':'
        && (name[2] == '\\' || name[2] == '/'))
        return true;
    if (startsWith(name, "\\\\") || startsWith(name, "/"))
        return true;
    return name.size() > 4 && equalsIgnoringCase(name.substr(name.size() - 4), ".stl");
}

enum class Source { Node, Mesh };

// Assimp's readers name what the file leaves nameless: the glTF reader "nodes[1]" and
// "meshes[2]" (with "-1" for a mesh's further primitives), others placeholders such as
// "<STL_BINARY>", "defaultobject", "$ColladaAutoName$_3", "3DSMesh_0" or, for the root, the
// file's name. Exporters have placeholders of their own: "default" (OBJ groups and others),
// "Geometry-mesh002Node", an STL solid named after the file it was saved to.
bool isMadeUpName(const std::string &name, Source source, bool root, Reader reader,
                  const std::string &fileName)
{
    if (name.empty() || isGltfIndexName(name) || isPlaceholder(name))
        return true;
    if (equalsIgnoringCase(name, "default") || name == "defaultobject" || name == "$$$DUMMY"
        || name == "$dummy_root" || startsWith(name, "$ColladaAutoName$") || isNumberedMeshId(name))
        return true;
    if (reader == Reader::ThreeDs) {
        // Without a keyframer section the 3DS reader names nodes "3DSMesh_0", ..., and its
        // meshes are always named by their number.
        if ((startsWith(name, "3DSMesh_") && allDigits(name, 8))
            || (source == Source::Mesh && allDigits(name)))
            return true;
    }
    if (reader == Reader::Stl) {
        // The reader takes the solid's name up to the first space: "solid solid C:\..." comes
        // as "solid".
        if (isFilePath(name) || equalsIgnoringCase(name, "ascii")
            || equalsIgnoringCase(name, "solid"))
            return true;
    }
    if (!root)
        return false;
    const std::string file = baseName(fileName);
    const std::size_t dot = file.find_last_of('.');
    return name == "ROOT" || name == "RootNode" || name == file
        || (dot != std::string::npos && name == file.substr(0, dot));
}

// The glTF reader turns a mesh of several primitives into meshes "name-0", "name-1", ...
std::string firstMeshName(const aiScene *scene, const aiNode *node)
{
    std::string first = scene->mMeshes[node->mMeshes[0]]->mName.C_Str();
    if (node->mNumMeshes < 2 || first.size() < 3 || first.compare(first.size() - 2, 2, "-0") != 0)
        return first;
    const std::string stem = first.substr(0, first.size() - 2);
    return scene->mMeshes[node->mMeshes[1]]->mName.C_Str() == stem + "-1" ? stem : first;
}

// The colour the material gives, if it gives one. Assimp's stand-ins for a missing material,
// "DefaultMaterial" or a nameless plain white one, give none.
bool materialColour(const aiMaterial *material, Vector3 *colour)
{
    aiString name;
    const bool named = material->Get(AI_MATKEY_NAME, name) == AI_SUCCESS && name.length > 0;
    if (named && std::string(name.C_Str()) == AI_DEFAULT_MATERIAL_NAME)
        return false;
    aiColor4D value;
    if (material->Get(AI_MATKEY_BASE_COLOR, value) != AI_SUCCESS
        && material->Get(AI_MATKEY_COLOR_DIFFUSE, value) != AI_SUCCESS)
        return false;
    if (!named && value.r == 1.0f && value.g == 1.0f && value.b == 1.0f)
        return false;
    *colour = {std::clamp(value.r, 0.0f, 1.0f), std::clamp(value.g, 0.0f, 1.0f),
               std::clamp(value.b, 0.0f, 1.0f)};
    return true;
}

// What a texture is multiplied with: glTF's base colour factor. Other formats' diffuse colour
// is what the texture takes the place of, and often only their reader's grey default.
Vector3 textureFactor(const aiMaterial *material)
{
    aiColor4D value;
    if (material->Get(AI_MATKEY_BASE_COLOR, value) != AI_SUCCESS)
        return {1.0f, 1.0f, 1.0f};
    return {std::clamp(value.r, 0.0f, 1.0f), std::clamp(value.g, 0.0f, 1.0f),
            std::clamp(value.b, 0.0f, 1.0f)};
}

float unitChannel(float value)
{
    return std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : 1.0f;
}

std::array<std::uint8_t, 4> rgba8(const aiColor4D &colour)
{
    auto byte = [](float value) { return std::uint8_t(std::lround(unitChannel(value) * 255.0f)); };
    return {byte(colour.r), byte(colour.g), byte(colour.b), byte(colour.a)};
}

// True, with the colour in @p colour, if every vertex of the mesh has the same colour: then
// the surface's colour carries it, and the part needs no colour per vertex.
bool uniformColour(const aiMesh *mesh, Vector3 *colour)
{
    const aiColor4D *colours = mesh->mColors[0];
    const std::array<std::uint8_t, 4> first = rgba8(colours[0]);
    for (unsigned v = 1; v < mesh->mNumVertices; ++v) {
        if (rgba8(colours[v]) != first)
            return false;
    }
    *colour = {first[0] / 255.0f, first[1] / 255.0f, first[2] / 255.0f};
    return true;
}

// The rotation that turns the file's @p axis (0: x, 1: y, 2: z), pointing the way of @p sign,
// to +y, the way up of the view. Quarter and half turns only: the coordinates stay exact.
aiMatrix4x4 turnUp(int axis, int sign)
{
    const bool negative = sign < 0;
    switch (axis) {
    case 0:
        return negative ? aiMatrix4x4(0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)
                        : aiMatrix4x4(0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    case 2:
        return negative ? aiMatrix4x4(1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1)
                        : aiMatrix4x4(1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1);
    default:
        return negative ? aiMatrix4x4(1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1)
                        : aiMatrix4x4();
    }
}

// The axis that the file's own settings say points up, as the FBX reader passes it on.
bool metadataUp(const aiScene *scene, int *axis, int *sign)
{
    std::int32_t up = 0, upSign = 1;
    if (!scene->mMetaData || !scene->mMetaData->Get("UpAxis", up) || up < 0 || up > 2)
        return false;
    if (scene->mMetaData->Get("UpAxisSign", upSign) && upSign < 0)
        *sign = -1;
    else
        *sign = 1;
    *axis = up;
    return true;
}

// What turns the model so that its up axis points up in the view. The 3DS reader turns the
// file's z axis up itself, and so does the Collada reader with the file's <up_axis>, unless
// it is told to leave it (as it is when the user names the axis).
aiMatrix4x4 upCorrection(const aiScene *scene, Reader reader, UpAxis up)
{
    if (up == UpAxis::Auto) {
        int axis = 1, sign = 1;
        if (metadataUp(scene, &axis, &sign))
            return turnUp(axis, sign);
        // CAD programs write STL files with z up.
        return reader == Reader::Stl ? turnUp(2, 1) : aiMatrix4x4();
    }
    const int axis = up == UpAxis::X ? 0 : up == UpAxis::Y ? 1 : 2;
    // turnUp(2, -1) undoes turnUp(2, 1).
    return reader == Reader::ThreeDs ? turnUp(axis, 1) * turnUp(2, -1) : turnUp(axis, 1);
}

// The images that materials give their base colour with: each read once, however many
// materials use it, within the limits of the size and of the memory that textures may take.
class TextureReader
{
public:
    TextureReader(const aiScene *scene, const std::string &fileName,
                  std::vector<SceneTexture> *textures)
        : m_scene(scene), m_textures(textures)
    {
        const QFileInfo model(QFile::decodeName(fileName.c_str()));
        m_folder = QFileInfo(model.absolutePath()).canonicalFilePath();
    }

    // The texture of the material's base colour, and in @p uvChannel the texture coordinates
    // it takes; -1 if it has none, or none that can be shown.
    int baseColour(const aiMaterial *material, unsigned *uvChannel)
    {
        aiString path;
        unsigned channel = 0;
        if (material->GetTexture(aiTextureType_BASE_COLOR, 0, &path, nullptr, &channel)
                != AI_SUCCESS
            && material->GetTexture(aiTextureType_DIFFUSE, 0, &path, nullptr, &channel)
                != AI_SUCCESS)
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

private:
    QImage read(const std::string &path)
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
    QString locate(QString path) const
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
            const QFileInfo info(folder.filePath(candidate));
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

    QImage readEmbedded(const aiTexture &texture)
    {
        // Compressed: a whole image file of mWidth bytes.
        if (texture.mHeight == 0) {
            if (!texture.pcData || texture.mWidth == 0 || texture.mWidth > maximumTextureFileBytes)
                return QImage();
            QByteArray bytes = QByteArray::fromRawData(
                reinterpret_cast<const char *>(texture.pcData), int(texture.mWidth));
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

    bool fits(QSize size) const
    {
        return size.isValid() && !size.isEmpty() && size.width() <= maximumTextureSide
            && size.height() <= maximumTextureSide
            && m_bytes + 4 * std::size_t(size.width()) * std::size_t(size.height())
            <= maximumTextureBytes;
    }

    // The image's size comes from its header, before it is decoded.
    QImage decode(QImageReader &reader) const
    {
        reader.setAutoTransform(false);
        if (!fits(reader.size()))
            return QImage();
        const QImage image = reader.read();
        return !image.isNull() && fits(image.size()) ? image : QImage();
    }

    int add(const QImage &image)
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

    const aiScene *m_scene;
    std::vector<SceneTexture> *m_textures;
    QString m_folder; // canonical; empty if the model's folder cannot be found
    std::map<std::string, int> m_known;
    std::size_t m_bytes = 0;
};

std::size_t meshTriangles(const aiMesh *mesh)
{
    std::size_t count = 0;
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
        if (mesh->mFaces[f].mNumIndices >= 3)
            count += mesh->mFaces[f].mNumIndices - 2;
    }
    return count;
}

// Counts what the model would hold, before any work is spent on it.
void countParts(const aiScene *scene, const aiNode *node, std::size_t *parts,
                std::size_t *triangles)
{
    std::size_t own = 0;
    for (unsigned i = 0; i < node->mNumMeshes; ++i) {
        if (node->mMeshes[i] < scene->mNumMeshes)
            own += meshTriangles(scene->mMeshes[node->mMeshes[i]]);
    }
    if (own > 0)
        ++*parts;
    *triangles += own;
    for (unsigned i = 0; i < node->mNumChildren; ++i)
        countParts(scene, node->mChildren[i], parts, triangles);
}

class PartBuilder
{
public:
    PartBuilder(const aiScene *scene, const std::string &fileName, Reader reader, bool joinVertices,
                SceneModel *model)
        : m_scene(scene),
          m_fileName(fileName),
          m_reader(reader),
          m_joinVertices(joinVertices),
          m_model(model),
          m_textures(scene, fileName, &model->textures)
    { }

    void walk(const aiNode *node, const aiMatrix4x4 &parentTransform)
    {
        const aiMatrix4x4 transform = parentTransform * node->mTransformation;
        if (node->mNumMeshes > 0)
            addPart(node, transform);
        for (unsigned i = 0; i < node->mNumChildren; ++i)
            walk(node->mChildren[i], transform);
    }

private:
    void addPart(const aiNode *node, const aiMatrix4x4 &transform)
    {
        ScenePart part;
        // Normals go through the inverse transpose, so that they stay upright on the surface
        // under a scale that differs between axes.
        aiMatrix3x3 normalTransform(transform);
        if (std::abs(normalTransform.Determinant()) > 1e-30f)
            normalTransform = normalTransform.Inverse().Transpose();
        std::vector<std::size_t> uncoloured;
        for (unsigned i = 0; i < node->mNumMeshes; ++i) {
            if (node->mMeshes[i] >= m_scene->mNumMeshes)
                continue;
            const aiMesh *mesh = m_scene->mMeshes[node->mMeshes[i]];
            const aiMaterial *material = mesh->mMaterialIndex < m_scene->mNumMaterials
                ? m_scene->mMaterials[mesh->mMaterialIndex]
                : nullptr;
            SceneSurface surface;
            unsigned channel = 0;
            surface.texture = material ? m_textures.baseColour(material, &channel) : -1;
            const aiVector3D *uvs = nullptr;
            if (surface.texture >= 0) {
                uvs = channel < AI_MAX_NUMBER_OF_TEXTURECOORDS && mesh->mTextureCoords[channel]
                    ? mesh->mTextureCoords[channel]
                    : mesh->mTextureCoords[0];
                if (!uvs)
                    surface.texture = -1;
            }
            const aiColor4D *colours = mesh->mColors[0];
            Vector3 uniform;
            const bool folded = colours && mesh->mNumVertices > 0 && uniformColour(mesh, &uniform);
            surface.firstIndex = static_cast<std::uint32_t>(part.indices.size());
            if (!addMesh(mesh, transform, normalTransform, uvs, folded ? nullptr : colours, &part))
                continue;
            surface.indexCount
                = static_cast<std::uint32_t>(part.indices.size()) - surface.firstIndex;

            bool coloured = true;
            if (surface.texture >= 0)
                surface.colour = textureFactor(material);
            else
                coloured = material && materialColour(material, &surface.colour);
            // Vertex colours show as they are unless the material tints them.
            if (colours && !coloured) {
                surface.colour = {1.0f, 1.0f, 1.0f};
                coloured = true;
            }
            if (folded) {
                for (int c = 0; c < 3; ++c)
                    surface.colour[c] *= uniform[c];
            }
            if (!coloured)
                uncoloured.push_back(part.surfaces.size());
            part.surfaces.push_back(surface);
        }
        if (part.surfaces.empty())
            return;
        const Vector3 own = palette[m_model->parts.size() % std::size(palette)];
        for (const std::size_t surface : uncoloured)
            part.surfaces[surface].colour = own;

        const bool root = node == m_scene->mRootNode;
        part.name = node->mName.C_Str();
        if (isMadeUpName(part.name, Source::Node, root, m_reader, m_fileName)) {
            part.name = firstMeshName(m_scene, node);
            if (isMadeUpName(part.name, Source::Mesh, root, m_reader, m_fileName))
                part.name = "Part " + std::to_string(m_model->parts.size() + 1);
        }

        const float infinity = std::numeric_limits<float>::infinity();
        Vector3 lower {infinity, infinity, infinity}, upper {-infinity, -infinity, -infinity};
        part.extendBounds(&lower, &upper);
        for (int axis = 0; axis < 3; ++axis)
            part.anchor[axis] = 0.5f * (lower[axis] + upper[axis]);
        m_model->parts.push_back(std::move(part));
    }

    // Appends the mesh's triangles in world coordinates, with its texture coordinates @p uvs
    // and vertex colours @p colours if given; false if it has no triangles that can be drawn
    // (points and lines, or faces whose corners are not finite). A part keeps either no UVs
    // (colours) or one for every vertex: zeros (white) for the meshes that have none. With
    // #m_joinVertices, vertices the same in all of these are joined here.
    bool addMesh(const aiMesh *mesh, const aiMatrix4x4 &transform,
                 const aiMatrix3x3 &normalTransform, const aiVector3D *uvs,
                 const aiColor4D *colours, ScenePart *part) const
    {
        constexpr std::array<std::uint8_t, 4> white {255, 255, 255, 255};
        const std::size_t base = part->vertices.size();
        const std::size_t firstIndex = part->indices.size();
        // The mesh's vertices that are kept, and where each of the mesh's vertices went.
        std::vector<unsigned> kept;
        std::vector<std::uint32_t> moved;
        if (m_joinVertices)
            joinVertices(mesh, uvs, colours, &kept, &moved);
        const std::size_t count = m_joinVertices ? kept.size() : mesh->mNumVertices;
        auto source = [&](std::size_t i) { return m_joinVertices ? kept[i] : unsigned(i); };
        const std::size_t end = base + count;
        part->vertices.reserve(end);
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned v = source(i);
            const aiVector3D p = transform * mesh->mVertices[v];
            aiVector3D n = mesh->mNormals ? normalTransform * mesh->mNormals[v] : aiVector3D();
            const float length = n.Length();
            n = std::isfinite(length) && length > 0.0f ? n / length : aiVector3D(0.0f, 1.0f, 0.0f);
            part->vertices.push_back({{p.x, p.y, p.z}, {n.x, n.y, n.z}});
        }
        if (uvs) {
            part->uvs.resize(base);
            part->uvs.reserve(end);
            for (std::size_t i = 0; i < count; ++i) {
                const float u = uvs[source(i)].x, w = uvs[source(i)].y;
                part->uvs.push_back({std::isfinite(u) ? u : 0.0f, std::isfinite(w) ? w : 0.0f});
            }
        } else if (!part->uvs.empty()) {
            part->uvs.resize(end);
        }
        if (colours) {
            part->colours.resize(base, white);
            part->colours.reserve(end);
            for (std::size_t i = 0; i < count; ++i)
                part->colours.push_back(rgba8(colours[source(i)]));
        } else if (!part->colours.empty()) {
            part->colours.resize(end, white);
        }
        auto at = [&](unsigned v) { return m_joinVertices ? moved[v] : v; };
        auto finite = [&](unsigned index) {
            const float *p = part->vertices[base + index].position;
            return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
        };
        for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
            const aiFace &face = mesh->mFaces[f];
            if (face.mNumIndices != 3)
                continue;
            const unsigned a = face.mIndices[0], b = face.mIndices[1], c = face.mIndices[2];
            if (a >= mesh->mNumVertices || b >= mesh->mNumVertices || c >= mesh->mNumVertices
                || !finite(at(a)) || !finite(at(b)) || !finite(at(c)))
                continue;
            for (const unsigned index : {a, b, c})
                part->indices.push_back(static_cast<std::uint32_t>(base + at(index)));
        }
        if (part->indices.size() > firstIndex)
            return true;
        part->vertices.resize(base);
        part->uvs.resize(std::min(part->uvs.size(), base));
        part->colours.resize(std::min(part->colours.size(), base));
        return false;
    }

    // Assimp's own joining compares neither vertex colours nor a second set of texture
    // coordinates, and would join vertices that differ in them: for such scenes it is done
    // here instead, on everything a vertex carries.
    static void joinVertices(const aiMesh *mesh, const aiVector3D *uvs, const aiColor4D *colours,
                             std::vector<unsigned> *kept, std::vector<std::uint32_t> *moved)
    {
        struct Key
        {
            float values[12];
            bool operator==(const Key &other) const
            {
                return std::memcmp(values, other.values, sizeof values) == 0;
            }
        };
        struct Hash
        {
            std::size_t operator()(const Key &key) const
            {
                std::uint64_t hash = 1469598103934665603ull;
                const auto *bytes = reinterpret_cast<const unsigned char *>(key.values);
                for (std::size_t i = 0; i < sizeof key.values; ++i)
                    hash = (hash ^ bytes[i]) * 1099511628211ull;
                return std::size_t(hash);
            }
        };
        std::unordered_map<Key, std::uint32_t, Hash> seen;
        seen.reserve(mesh->mNumVertices);
        moved->resize(mesh->mNumVertices);
        for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
            Key key {};
            const aiVector3D &p = mesh->mVertices[v];
            const aiVector3D n = mesh->mNormals ? mesh->mNormals[v] : aiVector3D();
            const aiVector3D t = uvs ? uvs[v] : aiVector3D();
            const aiColor4D c = colours ? colours[v] : aiColor4D();
            const float values[12] = {p.x, p.y, p.z, n.x, n.y, n.z, t.x, t.y, c.r, c.g, c.b, c.a};
            std::memcpy(key.values, values, sizeof values);
            const auto [found, added] = seen.emplace(key, std::uint32_t(kept->size()));
            if (added)
                kept->push_back(v);
            (*moved)[v] = found->second;
        }
    }

    const aiScene *m_scene;
    const std::string &m_fileName;
    Reader m_reader;
    bool m_joinVertices;
    SceneModel *m_model;
    TextureReader m_textures;
};

// True if Assimp's joining of identical vertices would join vertices that differ (see
// PartBuilder::joinVertices()).
bool joinsWrongly(const aiScene *scene)
{
    for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
        if (scene->mMeshes[i]->mColors[0] || scene->mMeshes[i]->mTextureCoords[1])
            return true;
    }
    return false;
}

// Many STL exporters write "facet normal 0 0 0": normals that are no normals, which Assimp
// takes as they are. A mesh with such a normal gets smooth ones made anew.
void dropZeroNormals(const aiScene *scene)
{
    for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
        aiMesh *mesh = scene->mMeshes[i];
        if (!mesh->mNormals)
            continue;
        for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
            const float length = mesh->mNormals[v].SquareLength();
            if (!(length > 1e-12f) || !std::isfinite(length)) {
                delete[] mesh->mNormals;
                mesh->mNormals = nullptr;
                break;
            }
        }
    }
}

std::shared_ptr<const SceneModel> readModel(const std::string &fileName, UpAxis up,
                                            std::string *error)
{
    const std::string cannotRead = "cannot read the model " + fileName + ": ";
    const std::string cannotShow = "cannot show the model " + fileName + ": ";
    Assimp::Importer importer;
    importer.SetPropertyFloat(AI_CONFIG_PP_GSN_MAX_SMOOTHING_ANGLE, smoothingAngle);
    // Collada's names are what the user gave; its ids are what an exporter made up.
    importer.SetPropertyBool(AI_CONFIG_IMPORT_COLLADA_USE_COLLADA_NAMES, true);
    // An axis the user names holds for the file's own coordinates, whatever its <up_axis>.
    importer.SetPropertyBool(AI_CONFIG_IMPORT_COLLADA_IGNORE_UP_DIRECTION, up != UpAxis::Auto);
    // Read and checked first, so that a model too large is refused before any work on it.
    const aiScene *scene = importer.ReadFile(fileName, aiProcess_ValidateDataStructure);
    if (!scene) {
        *error = cannotRead + oneLine(importer.GetErrorString());
        return nullptr;
    }
    std::size_t parts = 0, triangles = 0;
    if (scene->mRootNode)
        countParts(scene, scene->mRootNode, &parts, &triangles);
    if (triangles == 0) {
        *error = cannotRead
            + (scene->mNumMeshes == 0 ? "the file holds no meshes"
                                      : "the file's meshes hold no triangles");
        return nullptr;
    }
    if (parts > SceneModel::maximumParts) {
        *error = cannotShow + "it has " + std::to_string(parts) + " parts, more than the "
            + std::to_string(SceneModel::maximumParts) + " that the view tells apart";
        return nullptr;
    }
    if (triangles > SceneModel::maximumTriangles) {
        *error = cannotShow + "it has " + std::to_string(triangles) + " triangles, more than the "
            + std::to_string(SceneModel::maximumTriangles) + " that the demo renders";
        return nullptr;
    }

    dropZeroNormals(scene);
    const bool joinHere = joinsWrongly(scene);
    scene = importer.ApplyPostProcessing(
        aiProcess_Triangulate | aiProcess_GenSmoothNormals
        | (joinHere ? 0u : unsigned(aiProcess_JoinIdenticalVertices)));
    if (!scene) {
        *error = cannotRead + oneLine(importer.GetErrorString());
        return nullptr;
    }
    auto model = std::make_shared<SceneModel>();
    model->fileName = fileName;
    const Reader reader = readerOf(scene, fileName);
    PartBuilder(scene, fileName, reader, joinHere, model.get())
        .walk(scene->mRootNode, upCorrection(scene, reader, up));
    if (model->parts.empty()) {
        *error = cannotRead + "the file's meshes hold no triangles";
        return nullptr;
    }
    model->updateBounds();
    model->home = Camera::framing(model->lower, model->upper);
    return model;
}

} // namespace

std::shared_ptr<const SceneModel> loadModel(const std::string &fileName, std::string *error,
                                            UpAxis up)
{
    std::string message;
    std::shared_ptr<const SceneModel> model;
    try {
        model = readModel(fileName, up, &message);
    } catch (const std::bad_alloc &) {
        message = "cannot read the model " + fileName + ": not enough memory";
    } catch (const std::exception &e) {
        message = "cannot read the model " + fileName + ": " + oneLine(e.what());
    }
    if (!model && error)
        *error = message;
    return model;
}

bool parseUpAxis(const std::string &text, UpAxis *up)
{
    const std::pair<const char *, UpAxis> names[]
        = {{"auto", UpAxis::Auto}, {"x", UpAxis::X}, {"y", UpAxis::Y}, {"z", UpAxis::Z}};
    for (const auto &[name, axis] : names) {
        if (equalsIgnoringCase(text, name)) {
            *up = axis;
            return true;
        }
    }
    return false;
}

std::string modelFilePatterns()
{
    aiString list;
    Assimp::Importer().GetExtensionList(list);
    std::string patterns = list.C_Str();
    std::replace(patterns.begin(), patterns.end(), ';', ' ');
    return patterns;
}

} // namespace demo
} // namespace korvane
