#pragma once

// Where a feature curve bends into a coarse face further than the face's refined grid leaves room
// for (a needle face along a curved rim, say), its refined edge points would cross the grid lines
// next to the edge and fold the triangles there. The limit keeps them on the edge's side.

#include "mesh/types.h"

// The curve point at fraction t of the coarse edge tail -> head of the face (tail, head, opposite),
// refined by n: its component into the face, in the face's plane and across the edge, is kept
// below half the room the grid leaves there (the first grid row parallel to the edge, and the
// lines from the edge's ends to the face's first points on the other two edges). Its position along
// the edge and its offset out of the face's plane are kept. Points within the room, points that
// leave the face outwards, and points of a face without area come back unchanged.
Vec3f limitCurvePointToFace(const Vec3f& point, const Vec3f& tail, const Vec3f& head, const Vec3f& opposite,
                            double t, int n);
