// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "ModelUpAxis.h"

#include <assimp/scene.h>

#include <cstdint>
#include <utility>

namespace korvane {
namespace demo {
namespace loader {

namespace {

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

} // namespace

aiMatrix4x4 upCorrection(const aiScene *scene, Reader reader, UpAxis up)
{
    if (up == UpAxis::Auto) {
        int axis = 1, sign = 1;
        if (metadataUp(scene, &axis, &sign))
            return turnUp(axis, sign);
        // CAD programs write STL files with z up; 3MF and AMF say so, as printers build along z.
        return reader == Reader::Stl || reader == Reader::Printing ? turnUp(2, 1) : aiMatrix4x4();
    }
    const int axis = up == UpAxis::X ? 0 : up == UpAxis::Y ? 1 : 2;
    // turnUp(2, -1) undoes turnUp(2, 1).
    return reader == Reader::ThreeDs ? turnUp(axis, 1) * turnUp(2, -1) : turnUp(axis, 1);
}

} // namespace loader

bool parseUpAxis(const std::string &text, UpAxis *up)
{
    const std::pair<const char *, UpAxis> names[]
        = {{"auto", UpAxis::Auto}, {"x", UpAxis::X}, {"y", UpAxis::Y}, {"z", UpAxis::Z}};
    for (const auto &[name, axis] : names) {
        if (loader::equalsIgnoringCase(text, name)) {
            *up = axis;
            return true;
        }
    }
    return false;
}

} // namespace demo
} // namespace korvane
