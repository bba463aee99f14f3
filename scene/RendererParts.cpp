// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "SceneRendererPrivate.h"

#include "SceneModel.h"

#include <cstddef>
#include <cstdint>
#include <limits>

namespace korvane {
namespace demo {

namespace {

// A texture with mipmaps, so that a small image of a large one does not shimmer; 0 for an
// image larger than OpenGL takes, which leaves its surfaces in their colour.
GLuint uploadTexture(const SceneTexture &image, GLint maximumSide)
{
    // glTexImage2D() reads width × height × 4 bytes whatever the vector holds, so the size must
    // match exactly. The factors are widened before they are multiplied: 30000 × 30000 × 4 would
    // overflow an int.
    if (image.width < 1 || image.height < 1 || image.width > maximumSide
        || image.height > maximumSide
        || image.rgba.size()
            != std::size_t(4) * std::size_t(image.width) * std::size_t(image.height))
        return 0;
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The rows follow each other without padding.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width, image.height, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, image.rgba.data());
    // Needs level 0 in place. The minifying filter below reads the mipmaps, and without them the
    // texture would be incomplete.
    glGenerateMipmap(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Coordinates outside 0 to 1 tile the image: 1.25 reads the same place as 0.25.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

// Texture coordinates and vertex colours count only with one for every vertex.
bool hasUvs(const ScenePart &part)
{
    // The test for empty matters for a part without vertices, where 0 == 0 would pass.
    return !part.uvs.empty() && part.uvs.size() == part.vertices.size();
}

bool hasColours(const ScenePart &part)
{
    return !part.colours.empty() && part.colours.size() == part.vertices.size();
}

// Points attributes 0 and 1 at vertices that start @p offset bytes into the buffer bound to
// GL_ARRAY_BUFFER, and records this in the bound vertex array: both must be bound before the call.
void pointPositions(std::size_t offset)
{
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                          reinterpret_cast<const void *>(offset + offsetof(Vertex, position)));
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                          reinterpret_cast<const void *>(offset + offsetof(Vertex, normal)));
}

} // namespace

// Needs the context current. Names of 0 are ignored, so it also works before the first upload, and
// it leaves everything empty so that a second call does no harm.
void SceneRenderer::Private::releaseGeometry()
{
    const GLuint buffers[] = {vertexBuffer, indexBuffer, extraBuffer};
    glDeleteBuffers(3, buffers);
    const GLuint arrays[] = {plainArray, richArray};
    glDeleteVertexArrays(2, arrays);
    glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
    vertexBuffer = indexBuffer = extraBuffer = plainArray = richArray = 0;
    textures.clear();
    draws.clear();
    richParts.clear();
    richDraws.clear();
    model.reset();
}

// Builds the new geometry in local variables and replaces the old only when OpenGL has reported no
// error, so that a failure leaves the model on show untouched. Until then both take up graphics
// memory. A null model stands for the built-in one.
bool SceneRenderer::Private::upload(std::shared_ptr<const SceneModel> newModel, std::string *error)
{
    if (!newModel)
        newModel = builtInModel();
    std::size_t vertexCount = 0, indexCount = 0, extraBytes = 0;
    for (const ScenePart &part : newModel->parts) {
        vertexCount += part.vertices.size();
        indexCount += part.indices.size();
        if (hasUvs(part))
            extraBytes += part.uvs.size() * sizeof(part.uvs[0]);
        if (hasColours(part))
            extraBytes += part.colours.size() * sizeof(part.colours[0]);
    }
    // The limits follow from the types used below: a part's first vertex is passed as a GLint and
    // an index count as a GLsizei. Part ids run from 1 to the number of parts, and Target stores
    // them in 16 bits, so maximumParts must not exceed 65535.
    if (newModel->parts.size() > SceneModel::maximumParts
        || vertexCount > std::size_t(std::numeric_limits<GLint>::max())
        || indexCount > std::size_t(std::numeric_limits<GLsizei>::max())) {
        *error = "the model is too large for the renderer";
        return false;
    }

    std::vector<Draw> newDraws;
    std::vector<RichPart> newRichParts;
    std::vector<RichDraw> newRichDraws;
    GLuint arrays[2] = {0, 0}, buffers[3] = {0, 0, 0};
    std::vector<GLuint> newTextures;
    // Clears an error recorded earlier, which the check at the end would take for a failed upload.
    glGetError();
    // An image that is refused still gets its entry, 0, so that the surfaces' texture indexes keep
    // matching.
    for (const SceneTexture &texture : newModel->textures)
        newTextures.push_back(uploadTexture(texture, maximumTextureSize));
    glGenVertexArrays(2, arrays);
    // Bound before the index buffer, because a vertex array records the GL_ELEMENT_ARRAY_BUFFER
    // binding.
    glBindVertexArray(arrays[0]);
    glGenBuffers(3, buffers);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertexCount * sizeof(Vertex)), nullptr,
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER,
                 static_cast<GLsizeiptr>(indexCount * sizeof(std::uint32_t)), nullptr,
                 GL_STATIC_DRAW);
    if (extraBytes > 0) {
        // A binding point of its own, so that GL_ARRAY_BUFFER stays on the vertices throughout the
        // loop and for pointPositions() after it.
        glBindBuffer(GL_COPY_WRITE_BUFFER, buffers[2]);
        glBufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(extraBytes), nullptr,
                     GL_STATIC_DRAW);
    }
    // Part by part, straight from the model: a large model is not copied once more.
    std::size_t firstVertex = 0, firstIndex = 0, extraOffset = 0;
    for (std::size_t i = 0; i < newModel->parts.size(); ++i) {
        const ScenePart &part = newModel->parts[i];
        glBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(firstVertex * sizeof(Vertex)),
                        static_cast<GLsizeiptr>(part.vertices.size() * sizeof(Vertex)),
                        part.vertices.data());
        glBufferSubData(GL_ELEMENT_ARRAY_BUFFER,
                        static_cast<GLintptr>(firstIndex * sizeof(std::uint32_t)),
                        static_cast<GLsizeiptr>(part.indices.size() * sizeof(std::uint32_t)),
                        part.indices.data());
        // An offset of 0 is a real place in the extra buffer, so -1 marks what the part lacks.
        RichPart rich {static_cast<GLuint>(i + 1), firstVertex * sizeof(Vertex), -1, -1};
        // Appends to the extra buffer and returns where the data starts. If the first part has 3
        // vertices with both kinds, its coordinates (2 floats each) start at 0, its colours (4
        // bytes each) at 24, and the next part's data at 36.
        auto extra = [&](const void *data, std::size_t bytes) {
            glBufferSubData(GL_COPY_WRITE_BUFFER, static_cast<GLintptr>(extraOffset),
                            static_cast<GLsizeiptr>(bytes), data);
            const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(extraOffset);
            extraOffset += bytes;
            return offset;
        };
        if (hasUvs(part))
            rich.uvOffset = extra(part.uvs.data(), part.uvs.size() * sizeof(part.uvs[0]));
        if (hasColours(part))
            rich.colourOffset
                = extra(part.colours.data(), part.colours.size() * sizeof(part.colours[0]));
        // The texture a surface shows: none without texture coordinates, or if it was too large.
        auto textureOf = [&](const SceneSurface &surface) {
            return rich.uvOffset >= 0 && surface.texture >= 0
                    && std::size_t(surface.texture) < newTextures.size()
                ? newTextures[std::size_t(surface.texture)]
                : 0;
        };
        // Decided for the whole part: vertex colours or a single usable texture make all its
        // surfaces rich. Texture coordinates alone do not.
        bool isRich = rich.colourOffset >= 0;
        for (const SceneSurface &surface : part.surfaces)
            isRich = isRich || textureOf(surface) != 0;
        if (isRich)
            newRichParts.push_back(rich);
        for (const SceneSurface &surface : part.surfaces) {
            // A range that runs past the part's own indices would draw triangles of the next part,
            // or read beyond the buffer.
            if (surface.indexCount == 0
                || std::size_t(surface.firstIndex) + surface.indexCount > part.indices.size())
                continue;
            // Indices count from the part's first vertex, which baseVertex adds back. The index
            // offset is in bytes: with 300 indices before the part and a surface starting at its
            // index 6, it is 306 × 4 = 1224.
            const Draw draw {surface.colour, static_cast<GLuint>(i + 1),
                             static_cast<GLint>(firstVertex),
                             (firstIndex + surface.firstIndex) * sizeof(std::uint32_t),
                             static_cast<GLsizei>(surface.indexCount)};
            if (!isRich) {
                newDraws.push_back(draw);
                continue;
            }
            // The part was pushed just before this loop, so the last entry is its own.
            newRichDraws.push_back({draw, newRichParts.size() - 1, textureOf(surface)});
        }
        firstVertex += part.vertices.size();
        firstIndex += part.indices.size();
    }
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    pointPositions(0);
    // The rich parts' vertex array: the same index buffer, attributes set for each part.
    glBindVertexArray(arrays[1]);
    // The index buffer binding belongs to each vertex array, so the second one needs it again.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glBindVertexArray(0);
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);

    // OpenGL keeps an error until it is asked for, so one check covers every call since the flag
    // was cleared.
    const GLenum failure = glGetError();
    if (failure != GL_NO_ERROR) {
        glDeleteBuffers(3, buffers);
        glDeleteVertexArrays(2, arrays);
        glDeleteTextures(static_cast<GLsizei>(newTextures.size()), newTextures.data());
        *error = failure == GL_OUT_OF_MEMORY
            ? "OpenGL has not enough memory for the model"
            : "OpenGL reports an error while the model is uploaded";
        return false;
    }
    // newModel still holds its own reference here, so uploading the model already on show does not
    // free it.
    releaseGeometry();
    plainArray = arrays[0];
    richArray = arrays[1];
    vertexBuffer = buffers[0];
    indexBuffer = buffers[1];
    extraBuffer = buffers[2];
    textures = std::move(newTextures);
    draws = std::move(newDraws);
    richParts = std::move(newRichParts);
    richDraws = std::move(newRichDraws);
    model = std::move(newModel);
    return true;
}

// Plain parts come first: one attribute setup serves them all, with the base vertex selecting the
// part. Rich parts follow with their own program, and their attributes are pointed anew for each
// part.
void SceneRenderer::Private::drawParts(const Matrix4 &view, const Matrix4 &projection)
{
    plainProgram.use(view, projection);
    glBindVertexArray(plainArray);
    for (const Draw &draw : draws) {
        glUniform3fv(plainProgram.colour, 1, draw.colour.data());
        glUniform1ui(plainProgram.part, draw.part);
        glDrawElementsBaseVertex(GL_TRIANGLES, draw.indexCount, GL_UNSIGNED_INT,
                                 reinterpret_cast<const void *>(draw.indexOffset), draw.baseVertex);
    }
    if (richDraws.empty()) {
        glBindVertexArray(0);
        return;
    }
    richProgram.use(view, projection);
    glBindVertexArray(richArray);
    glActiveTexture(GL_TEXTURE0);
    // What a disabled attribute reads: no texture offset, white.
    glVertexAttrib2f(2, 0.0f, 0.0f);
    glVertexAttrib4f(3, 1.0f, 1.0f, 1.0f, 1.0f);
    // No index has this value, so the first draw always sets the attributes.
    std::size_t pointed = std::size_t(-1);
    for (const RichDraw &rich : richDraws) {
        // upload() adds a part's surfaces one after another, so this runs once for each part, not
        // for each surface.
        if (rich.richPart != pointed) {
            pointed = rich.richPart;
            const RichPart &part = richParts[pointed];
            // glVertexAttribPointer() takes the buffer bound at the time of the call, hence a bind
            // before each group.
            glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
            pointPositions(part.vertexOffset);
            glBindBuffer(GL_ARRAY_BUFFER, extraBuffer);
            if (part.uvOffset >= 0) {
                glEnableVertexAttribArray(2);
                glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, 0,
                                      reinterpret_cast<const void *>(part.uvOffset));
            } else {
                // The vertex array remembers what an earlier part enabled, even from the previous
                // frame, so a missing attribute has to be switched off.
                glDisableVertexAttribArray(2);
            }
            if (part.colourOffset >= 0) {
                glEnableVertexAttribArray(3);
                // Bytes are normalised: 255 becomes 1.0 and 51 becomes 0.2.
                glVertexAttribPointer(3, 4, GL_UNSIGNED_BYTE, GL_TRUE, 0,
                                      reinterpret_cast<const void *>(part.colourOffset));
            } else {
                glDisableVertexAttribArray(3);
            }
        }
        // A rich part may have surfaces without a texture; the white one keeps them from showing
        // the image bound before.
        glBindTexture(GL_TEXTURE_2D, rich.texture ? rich.texture : whiteTexture);
        glUniform3fv(richProgram.colour, 1, rich.draw.colour.data());
        glUniform1ui(richProgram.part, rich.draw.part);
        // No base vertex here: the attributes already start at the part's first vertex, and adding
        // it would count it twice.
        glDrawElements(GL_TRIANGLES, rich.draw.indexCount, GL_UNSIGNED_INT,
                       reinterpret_cast<const void *>(rich.draw.indexOffset));
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
}

} // namespace demo
} // namespace korvane
