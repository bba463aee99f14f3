// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "Camera.h"

#include <algorithm>
#include <cmath>

namespace korvane {
namespace demo {

namespace {

constexpr float degree = 3.14159265358979f / 180.0f;
constexpr float minPitch = -85.0f;
constexpr float maxPitch = 85.0f;
// The zoom limits, in radii of the model: close enough to look at a detail, far enough to see
// the model small.
constexpr float closestInRadii = 0.05f;
constexpr float farthestInRadii = 20.0f;
// Each notch brings the eye this much closer; powers of it make half notches half a step.
constexpr float zoomPerNotch = 0.85f;
// The near plane follows the eye, so that depth keeps its precision at every zoom; the far
// plane lies well beyond the model's far side, even after a pan.
constexpr float nearInDistances = 0.01f;
// The home view of a model from a file: a three-quarter view, as CAD tools open a model.
constexpr float framingYaw = 35.0f;
constexpr float framingPitch = 25.0f;
// The share of the view's height (and width) that the framed box may take at most.
constexpr float framingFill = 0.85f;

Vector3 subtract(const Vector3 &a, const Vector3 &b)
{
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

Vector3 cross(const Vector3 &a, const Vector3 &b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

float dot(const Vector3 &a, const Vector3 &b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

Vector3 normalised(const Vector3 &v)
{
    const float length = std::sqrt(dot(v, v));
    return {v[0] / length, v[1] / length, v[2] / length};
}

// The camera's right and up directions in the world.
void cameraAxes(const Camera &camera, Vector3 *right, Vector3 *up)
{
    const Vector3 forward = normalised(subtract(camera.target, camera.eye()));
    *right = normalised(cross(forward, {0.0f, 1.0f, 0.0f}));
    *up = cross(*right, forward);
}

} // namespace

Camera Camera::framing(const Vector3 &lower, const Vector3 &upper)
{
    Camera camera;
    camera.yaw = framingYaw;
    camera.pitch = framingPitch;
    Vector3 half;
    for (int i = 0; i < 3; ++i) {
        camera.target[i] = 0.5f * (lower[i] + upper[i]);
        half[i] = 0.5f * std::abs(upper[i] - lower[i]);
    }
    const float radius = std::sqrt(dot(half, half));
    // A point, or a box too small or too large for floats, still gets a usable camera.
    camera.radius = std::isfinite(radius) && radius > 1e-20f ? radius : 1.0f;

    // Each corner must lie within the view's cone: its offset across the view, over its
    // distance from the eye, at most the tangent of half the field of view.
    camera.distance = 1.0f;
    Vector3 right, up;
    cameraAxes(camera, &right, &up);
    const Vector3 back = normalised(subtract(camera.eye(), camera.target));
    const float slope = framingFill * std::tan(0.5f * camera.fieldOfView * degree);
    float distance = 0.0f;
    for (int corner = 0; corner < 8; ++corner) {
        const Vector3 offset {(corner & 1) ? half[0] : -half[0], (corner & 2) ? half[1] : -half[1],
                              (corner & 4) ? half[2] : -half[2]};
        const float across = std::max(std::abs(dot(offset, right)), std::abs(dot(offset, up)));
        distance = std::max(distance, dot(offset, back) + across / slope);
    }
    camera.distance = std::clamp(distance, camera.minimumDistance(), camera.maximumDistance());
    return camera;
}

float Camera::minimumDistance() const
{
    return closestInRadii * radius;
}

float Camera::maximumDistance() const
{
    return farthestInRadii * radius;
}

float Camera::nearPlane() const
{
    return nearInDistances * distance;
}

float Camera::farPlane() const
{
    return 2.0f * distance + 4.0f * radius;
}

void Camera::orbit(float yawDegrees, float pitchDegrees)
{
    yaw = std::fmod(yaw + yawDegrees, 360.0f);
    pitch = std::clamp(pitch + pitchDegrees, minPitch, maxPitch);
}

void Camera::pan(float dx, float dy, int viewHeight)
{
    if (viewHeight <= 0)
        return;
    // World units per pixel at the target's depth, so the point under the pointer stays there.
    const float scale
        = 2.0f * distance * std::tan(0.5f * fieldOfView * degree) / static_cast<float>(viewHeight);
    Vector3 right, up;
    cameraAxes(*this, &right, &up);
    for (int i = 0; i < 3; ++i)
        target[i] -= (dx * right[i] + dy * up[i]) * scale;
}

void Camera::zoom(float notches)
{
    distance = std::clamp(distance * std::pow(zoomPerNotch, notches), minimumDistance(),
                          maximumDistance());
}

Vector3 Camera::eye() const
{
    const float cp = std::cos(pitch * degree);
    return {target[0] + distance * cp * std::sin(yaw * degree),
            target[1] + distance * std::sin(pitch * degree),
            target[2] + distance * cp * std::cos(yaw * degree)};
}

Matrix4 Camera::viewMatrix() const
{
    const Vector3 e = eye();
    Vector3 right, up;
    cameraAxes(*this, &right, &up);
    const Vector3 back = normalised(subtract(e, target));
    return {right[0], up[0], back[0], 0.0f, right[1],       up[1],       back[1],       0.0f,
            right[2], up[2], back[2], 0.0f, -dot(right, e), -dot(up, e), -dot(back, e), 1.0f};
}

Matrix4 Camera::projectionMatrix(float aspect) const
{
    const float f = 1.0f / std::tan(0.5f * fieldOfView * degree);
    const float nearPlane = this->nearPlane();
    const float farPlane = this->farPlane();
    const float depth = nearPlane - farPlane;
    return {f / aspect,
            0.0f,
            0.0f,
            0.0f,
            0.0f,
            f,
            0.0f,
            0.0f,
            0.0f,
            0.0f,
            (farPlane + nearPlane) / depth,
            -1.0f,
            0.0f,
            0.0f,
            2.0f * farPlane * nearPlane / depth,
            0.0f};
}

bool Camera::project(const Vector3 &point, int width, int height, float *x, float *y) const
{
    const Matrix4 m = multiply(
        projectionMatrix(static_cast<float>(width) / static_cast<float>(height)), viewMatrix());
    float clip[4];
    for (int row = 0; row < 4; ++row)
        clip[row] = m[row] * point[0] + m[4 + row] * point[1] + m[8 + row] * point[2] + m[12 + row];
    if (clip[3] <= 0.0f)
        return false;
    *x = (clip[0] / clip[3] * 0.5f + 0.5f) * static_cast<float>(width);
    *y = (clip[1] / clip[3] * 0.5f + 0.5f) * static_cast<float>(height);
    return true;
}

bool Camera::operator==(const Camera &other) const
{
    return yaw == other.yaw && pitch == other.pitch && distance == other.distance
        && target == other.target && fieldOfView == other.fieldOfView && radius == other.radius;
}

Matrix4 multiply(const Matrix4 &a, const Matrix4 &b)
{
    Matrix4 product {};
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row)
            for (int k = 0; k < 4; ++k)
                product[column * 4 + row] += a[k * 4 + row] * b[column * 4 + k];
    return product;
}

} // namespace demo
} // namespace korvane
