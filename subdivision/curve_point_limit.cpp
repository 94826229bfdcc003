/*
 * Pulls a refined edge point back when it reaches too deep into the face, measuring in double
 * along the face's inward direction and removing just the excess.
 */
#include "subdivision/curve_point_limit.h"

#include <algorithm>
#include <cmath>

Vec3f limitCurvePointToFace(const Vec3f& point, const Vec3f& tail, const Vec3f& head, const Vec3f& opposite,
                            double t, int n)
{
    const Eigen::Vector3d a = tail.cast<double>();
    const Eigen::Vector3d b = head.cast<double>();
    const Eigen::Vector3d c = opposite.cast<double>();
    const Eigen::Vector3d edge = b - a;
    const double length = edge.norm();
    // The negated test also returns the point unchanged for a NaN length.
    if (!(length > 0.0) || n < 1)
        return point;
    const Eigen::Vector3d along = edge / length;
    const Eigen::Vector3d toOpposite = c - a;
    const Eigen::Vector3d across = toOpposite - toOpposite.dot(along) * along;
    const double height = across.norm();
    const double tailSide = toOpposite.norm();
    const double headSide = (c - b).norm();
    if (!(height > 0.0) || !(tailSide > 0.0) || !(headSide > 0.0))
        return point;
    const Eigen::Vector3d inward = across / height;

    // Distances from the straight point at t to the first grid row and to the corner lines.
    const double room = std::min({height / double(n), t * length * height / tailSide,
                                  (1.0 - t) * length * height / headSide});
    const Eigen::Vector3d straight = a + t * edge;
    const double depth = (point.cast<double>() - straight).dot(inward);
    // Tail (0, 0), head (4, 0), opposite (0, 4), t = 0.5 and n = 4 give room min(1, 2, 1.41) = 1,
    // so a depth of 0.8 becomes 0.5.
    const double limit = 0.5 * room;
    if (!(depth > limit))
        return point;
    return (point.cast<double>() - (depth - limit) * inward).cast<float>();
}
