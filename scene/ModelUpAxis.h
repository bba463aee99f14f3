// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_DEMO_MODELUPAXIS_H
#define KORVANE_DEMO_MODELUPAXIS_H

#include "ModelLoader.h"
#include "ModelNames.h"

#include <assimp/matrix4x4.h>

struct aiScene;

namespace korvane {
namespace demo {
namespace loader {

// What turns the model so that its up axis points up in the view. The 3DS reader turns the
// file's z axis up itself, and so does the Collada reader with the file's <up_axis>, unless
// it is told to leave it (as it is when the user names the axis).
aiMatrix4x4 upCorrection(const aiScene *scene, Reader reader, UpAxis up);

} // namespace loader
} // namespace demo
} // namespace korvane

#endif // KORVANE_DEMO_MODELUPAXIS_H
