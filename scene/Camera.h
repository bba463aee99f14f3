// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_DEMO_CAMERA_H
#define KORVANE_DEMO_CAMERA_H

#include <array>

namespace korvane {
namespace demo {

/// A column-major 4 × 4 matrix, as OpenGL takes it.
using Matrix4 = std::array<float, 16>;
using Vector3 = std::array<float, 3>;

/**
 * @brief An orbiting camera: it looks at a target from a distance, turned by yaw and pitch.
 *
 * The world's y axis points up. At yaw 0 the eye is on the +z side of the target looking along
 * -z; positive yaw moves it toward +x, positive pitch lifts it above the target. The default
 * camera is the home view of the built-in assembly; framing() makes the home view of any other
 * model. How close the eye may come, how far it may go and the depth range scale with the
 * model's size (#radius), so that a part of 2 mm and a plant of 200 m handle alike.
 *
 * @code
 * korvane::demo::Camera camera; // the home view
 * camera.orbit(-15.0f, 0.0f);
 * camera.zoom(1.0f); // one wheel notch closer
 * float x, y;
 * camera.project({0.0f, 1.0f, 0.0f}, 960, 640, &x, &y);
 * @endcode
 */
struct Camera
{
    float yaw = 32.0f; ///< degrees around the vertical axis through the target
    float pitch = 24.0f; ///< degrees above the horizontal plane, kept within ±85
    float distance = 15.5f; ///< from the eye to the target, kept within the zoom limits
    Vector3 target {0.0f, 1.9f, 0.0f};
    float fieldOfView = 31.0f; ///< vertical, in degrees
    /// The radius of the bounding sphere of what the camera looks at, in world units.
    float radius = 5.0f;

    /// A three-quarter view from the front right and above, looking at the middle of the box
    /// from @p lower to @p upper, from just far enough for the whole box to fit in a square
    /// view with a margin.
    static Camera framing(const Vector3 &lower, const Vector3 &upper);

    /// The zoom limits: the closest and the farthest the eye may be from the target.
    float minimumDistance() const;
    float maximumDistance() const;
    /// The distances from the eye to the near and the far clipping plane.
    float nearPlane() const;
    float farPlane() const;

    /// Turns the camera around the target by the given angles in degrees.
    void orbit(float yawDegrees, float pitchDegrees);
    /// Moves the target so that the scene follows a pointer moved by (dx, dy) pixels, y up,
    /// in a view @p viewHeight pixels high.
    void pan(float dx, float dy, int viewHeight);
    /// Moves closer by @p notches wheel notches (negative: farther); fractions scale smoothly.
    void zoom(float notches);

    /// Where the eye is.
    Vector3 eye() const;
    Matrix4 viewMatrix() const;
    /// The perspective projection for a view of the given width / height.
    Matrix4 projectionMatrix(float aspect) const;

    /// Projects @p point into a @p width × @p height view: pixels from the bottom-left corner,
    /// continuous (the pixel in column c spans c..c+1). False if the point is behind the eye.
    bool project(const Vector3 &point, int width, int height, float *x, float *y) const;

    bool operator==(const Camera &other) const;
    bool operator!=(const Camera &other) const { return !(*this == other); }
};

/// The product a · b of two column-major matrices.
Matrix4 multiply(const Matrix4 &a, const Matrix4 &b);

} // namespace demo
} // namespace korvane

#endif // KORVANE_DEMO_CAMERA_H
