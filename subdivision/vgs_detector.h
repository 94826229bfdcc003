#pragma once

// Detection of VGSs: strips of thin triangles, crossed edge by edge through their thin corners,
// that bend around a tight curve. Each accepted strip gets a scaling transform that compresses it
// along its base direction, and its boundary half-edges are listed.
//
// Meshes with borders are accepted: border half-edges start no strip, and a strip ends where its
// next crossing would leave the mesh, as at a face without exit. Every walk is bounded by the
// number of half-edges.

#include "mesh/types.h"
#include "subdivision/half_edge.h"

#include <cstddef>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class FaceAdjacency;
class SubdivisionMesh;

// One step of a strip walk: the face the walk is in and the half-edge (of that face) it came through.
struct VgsStripStep {
    HalfEdge edge;
    // Leaves through the half-edge after `edge` (true) or before it (false); true until known.
    bool side = true;
    double dihedral = 0;
    // The face's third edge, from the vertex opposite `edge`; zero until the exit is known.
    Vec3f edgeVector = Vec3f::Zero();
};

struct VgsTransform {
    std::size_t seedFace = 0;
    // I + (d - 1) n n^T: scaling by d along the unit base direction n.
    Matrix3f scale = Matrix3f::Identity();
};

struct VgsResult {
    std::vector<VgsTransform> transforms;  // in the order the strips were accepted
    std::vector<HalfEdge> boundary;        // strip after strip
};

// The 200 unit directions tried as base directions, filled before main.
extern const std::vector<Vec3f> vgsCandidateDirections;
void buildVgsCandidateDirections(std::vector<Vec3f>& directions);

// `passes` full passes over the steps from `first`, then the steps first..last, wrapping around.
std::vector<VgsStripStep> copyStripRange(std::vector<VgsStripStep> steps, int first, int last, int passes);
// Interior angle of h's face at h's head, from the three side lengths, in double precision.
double cornerAngleD(const HalfEdge& h, SubdivisionMesh& mesh);
// Cosine of the angle between sides a and c of a triangle whose third side is b, clamped.
double clampedCosineFromSides(double a, double b, double c);

class VgsDetector {
public:
    struct StripExit {
        HalfEdge edge;
        bool side = true;
    };
    using EdgeSet = std::unordered_map<std::size_t, std::unordered_set<std::size_t>>;

    VgsDetector(SubdivisionMesh* mesh, const std::vector<std::pair<std::size_t, std::size_t>>& sharpEdges);

    // Scans the whole mesh once; the detector is used for one call.
    VgsResult detect();

    // The thin-corner rule for a walk that came into entry's face through entry.
    std::optional<StripExit> nextStripEdge(const HalfEdge& entry);
    // Appends the strip's transform and boundary when it is a VGS; a strip that leans too far is
    // cut and its parts are evaluated in turn (part one, with all its own cuts, first).
    void evaluateStrip(const std::vector<VgsStripStep>& steps, bool closed);
    // The parts of a strip cut at step `cut`, in the order they are to be evaluated (all open).
    std::vector<std::vector<VgsStripStep>> splitStrip(const std::vector<VgsStripStep>& steps, bool closed,
                                                      int cut) const;
    void recordBoundary(const std::vector<VgsStripStep>& steps, bool closed);

    void markVisited(const HalfEdge& h);
    bool isVisited(const HalfEdge& h) const;
    bool isSharp(const HalfEdge& h) const;

private:
    enum class Verdict { Rejected, Accepted, Cut };

    Verdict evaluateSingleStrip(const std::vector<VgsStripStep>& steps, bool closed, int& cut);
    std::vector<VgsStripStep> recordStrip(HalfEdge e, bool closed);
    HalfEdge outwardEnd(const HalfEdge& h, bool& closed);
    std::optional<Vec3f> baseDirection(const std::vector<VgsStripStep>& steps, bool closed) const;
    int leaningWindow(const std::vector<VgsStripStep>& steps, bool closed, const Vec3f& n) const;
    float scaleFactor(const std::vector<VgsStripStep>& steps, bool closed, const Vec3f& n) const;
    HalfEdge exitOf(const VgsStripStep& step) const;
    bool inSet(const EdgeSet& set, const HalfEdge& h) const;

    double maxTriangleInteriorAngle;
    double minTotalDihedralAngles;
    double desiredRadiusToHeightRatio;
    double maxBaseVectorDeviation;
    SubdivisionMesh* mesh;
    IndexedMesh* meshData;
    FaceAdjacency* adjacency;
    EdgeSet visitedEdges;
    EdgeSet sharpEdges;
    const std::vector<Vec3f>* faceNormals;
    VgsResult result;
};
