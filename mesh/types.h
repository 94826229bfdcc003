#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <vector>

// Plain, unaligned fixed-size types: they live in std::vector and in records
// without any alignment rules of their own.
using Vec2f = Eigen::Matrix<float, 2, 1, Eigen::DontAlign>;
using Vec3f = Eigen::Matrix<float, 3, 1, Eigen::DontAlign>;
using Vec3d = Eigen::Matrix<double, 3, 1, Eigen::DontAlign>;
using Vec3i = Eigen::Matrix<int, 3, 1, Eigen::DontAlign>;
using Matrix3f = Eigen::Matrix<float, 3, 3, Eigen::ColMajor | Eigen::DontAlign>;

// A triangle mesh: corner c of a face is its index c; every index lies in [0, vertices.size()).
struct IndexedMesh {
    std::vector<Vec3i> faces;
    std::vector<Vec3f> vertices;
};
